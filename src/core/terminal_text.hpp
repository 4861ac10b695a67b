#pragma once
// Text on its way to a terminal. The escapes are the quoted form's
// (core/quote.hpp), which defines these functions beside it.

#include <cstdio>
#include <string>
#include <string_view>

namespace mendrel {

// The text with its controls escaped as quote_text escapes them (\r, \0,
// \u{1b}): every character of the classes Cc (but tab and line feed), Cf
// (but the zero-width non-joiner and joiner), Zl and Zp, and U+180E; the
// rest, variation selectors included, stays. A line feed is escaped too unless `keep_line_feed`. Invalid
// UTF-8 is shown as U+FFFD. This keeps a text from a script or a page from
// moving a terminal's cursor, changing its title, faking or reordering a line.
std::string escape_controls(std::string_view text, bool keep_line_feed = true);

// Writes the text, its controls escaped, to a stream that may be a terminal
// and flushes it: every line this program prints goes through here.
void write_terminal(std::FILE* stream, std::string_view text);

}  // namespace mendrel
