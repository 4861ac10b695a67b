#pragma once
// The path and file-time types every layer passes around. They are the
// standard library's: only the names are platform's, so that what reaches
// the file system above here goes through platform's functions (fs.hpp)
// rather than the standard library's own calls.

#include <filesystem>

namespace mendrel::platform {

using Path = std::filesystem::path;
// When a file was last modified, as the file system keeps it (compared, not
// shown).
using FileTime = std::filesystem::file_time_type;

}  // namespace mendrel::platform
