#pragma once
// The quoted form of texts and characters used in messages: double quotes
// around the text, backslash escapes for quotes, backslashes, tab, CR, LF and
// NUL, and \u{hex} for characters that are not printable or are combining
// marks. Invalid UTF-8 bytes are shown as U+FFFD.

#include <string>
#include <string_view>

namespace mendrel {

std::string quote_text(std::string_view text);
// A character between single quotes: a single quote is escaped, a double
// quote is not.
std::string quote_char(char32_t c);

// Unicode classes behind the quoted form.
bool is_printable(char32_t c);
bool is_combining_mark(char32_t c);  // general category Mn, Mc or Me

}  // namespace mendrel
