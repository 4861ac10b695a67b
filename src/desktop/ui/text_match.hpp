#pragma once
// How the worker compares the texts of controls, options, OCR words and
// window titles, and how it loosens the names of apps and windows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/profiles.hpp"

namespace mendrel::desktop {

// Runs of Unicode white space become one blank; none at the ends.
std::string collapse_ui_text_whitespace(std::string_view text);

// Whether the haystack, fully lower-cased, contains the needle likewise.
bool contains_ignore_case(std::string_view haystack, std::string_view needle);

// The role word of a query: trimmed, ASCII lower-cased, an alias replaced.
std::string canonical_role(std::string_view role);

// Lower-cased letters and digits, other runs as one "-", none at the ends.
std::string slugify(std::string_view text);

// The profile whose key equals the trimmed name ignoring ASCII case.
std::optional<std::pair<std::string, AppProfile>> find_named_profile(const ProfileMap& profiles,
                                                                     std::string_view name);

// The profile for an app name: by key ignoring ASCII case, else by slug.
std::optional<std::pair<std::string, AppProfile>> find_app_profile(const ProfileMap& profiles, std::string_view name);

// The first rule whose trimmed, lower-cased window text occurs in the
// lower-cased title.
const DismissRule* match_dismiss_rule(const std::vector<DismissRule>& rules, std::string_view title);

}  // namespace mendrel::desktop
