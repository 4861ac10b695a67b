/*
 * Answers three character class questions from ICU's property data, so the answers follow the
 * Unicode version of the ICU library in use.
 */
#include "core/unicode_class.hpp"

#include <unicode/uchar.h>

namespace mendrel::unicode {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
    auto t = u_charType(UChar32(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace mendrel::unicode
