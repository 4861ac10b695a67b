#pragma once
// Advisory locks on files (flock): they belong to the open file description,
// so a second open in the same process is refused too, and they go with the
// last descriptor of it.

#include <filesystem>

#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace mendrel::platform {

enum class LockProbe {
    free,     // the file is there and no one holds its lock
    held,     // the file is there and its lock is held
    absent,   // no such file
    unknown,  // the file could not be opened
};

// Whether someone holds the lock of `file`, by taking it and dropping it at
// once. Never waits, and never follows a link or blocks on something other
// than a file there.
LockProbe probe_file_lock(const std::filesystem::path& file);

// Opens (making it, private to its owner, when it is not there) the lock
// file `file` without following a link.
OsResult<UniqueFd> open_lock_file(const std::filesystem::path& file);

enum class LockTake {
    taken,
    held,    // someone else holds it
    failed,  // it could not be asked
};

// Takes the exclusive lock of an open file without waiting.
LockTake try_lock_exclusive(int fd);
inline LockTake try_lock_exclusive(const UniqueFd& fd) { return try_lock_exclusive(fd.get()); }

}  // namespace mendrel::platform
