#pragma once
// Character tests of team slugs and label values; callers turn a false
// result into their own issue. Label keys are core's `is_label_key`.

#include <string_view>

namespace mendrel::documents {

// 1 to 63 bytes of lowercase ASCII letters, digits and hyphens, beginning
// with a letter or digit (a trailing or doubled hyphen is allowed).
bool is_team_slug(std::string_view text);

// At most 256 characters (not bytes), none of them a control character
// (U+0000 to U+001F, U+007F to U+009F); the empty text passes. Text that is
// not valid UTF-8 is no label value.
bool is_label_value(std::string_view text);

}  // namespace mendrel::documents
