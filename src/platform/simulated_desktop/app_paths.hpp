#pragma once
// Where an installed program's executable is registered: the App Paths key
// of the program's file name, asked of the current user's hive, then of the
// machine's 64-bit and 32-bit views.

#include <optional>
#include <string>
#include <string_view>

namespace mendrel::platform {

// The registered path of `name` (such as "chrome.exe"): the key's default
// value, expanded, trimmed and without surrounding double quotes; the first
// location with a non-empty one wins. Nothing when none has one.
std::optional<std::string> app_paths_lookup(std::string_view name);

}  // namespace mendrel::platform
