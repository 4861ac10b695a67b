#pragma once
// Word from the system that a folder's files changed.

#include <filesystem>

#include "platform/process.hpp"

namespace mendrel::platform {

// A descriptor that turns readable when a file in `dir` is written, made or
// moved there; an empty one when none can be had. Never waits when read.
UniqueFd watch_folder_changes(const std::filesystem::path& dir);

// Reads away every change the watch has told of so far.
void drain_folder_changes(const UniqueFd& watch);

}  // namespace mendrel::platform
