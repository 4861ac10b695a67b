#pragma once
// Unicode-aware text helpers (white space and case) used where texts are
// compared loosely.

#include <string>
#include <string_view>

#include "core/unicode_class.hpp"  // is_white_space

namespace mendrel::unicode {


// Splits at runs of white space, drops empty pieces and joins the rest with
// one space. Bytes that are not UTF-8 are kept as they are.
std::string collapse_white_space(std::string_view text);

// The full Unicode lower-case mapping (final sigma included).
std::string to_lower(std::string_view text);

}  // namespace mendrel::unicode
