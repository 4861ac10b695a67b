#pragma once
// Unicode character classes by property (ICU), for code that lexes text.

namespace mendrel::unicode {

bool is_white_space(char32_t c);  // White_Space
bool is_alphabetic(char32_t c);   // Alphabetic
bool is_numeric(char32_t c);      // general category Nd, Nl or No

}  // namespace mendrel::unicode
