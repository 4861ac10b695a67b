#pragma once
// The process-wide log written to a file instead of standard error (the
// service's own log), without colour codes.

#include <filesystem>
#include <string_view>

namespace mendrel::log {

// Installs the log appending to `file` (MENDREL_LOG or `default_directive`
// filters it). False, and nothing changed, when a log is already installed
// or the file cannot be opened.
bool init_file_logging(std::string_view default_directive, const std::filesystem::path& file);

}  // namespace mendrel::log
