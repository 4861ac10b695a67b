#pragma once
// Small tests of a text value that several kinds' rules share.

#include <string_view>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace mendrel::documents {

// Nothing but white space.
inline bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// Whether the text reads as a duration.
inline bool parses_as_duration(std::string_view text) { return read_duration(text).has_value(); }

}  // namespace mendrel::documents
