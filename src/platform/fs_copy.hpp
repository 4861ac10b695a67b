#pragma once
// A bounded copy of one file: what the stand-in of the system's database
// utility does with the live usage database, which comes from outside and
// may be anything (a device that never ends, a huge sparse file, a pipe).

#include <chrono>
#include <cstdint>

#include "platform/os_error.hpp"
#include "platform/path.hpp"

namespace mendrel::platform {

struct BoundedCopy {
    enum class Kind {
        copied,
        not_regular,  // a device, a pipe, a folder, a link: nothing copied
        too_large,    // larger than the bound: nothing copied
        too_slow,     // still going at the deadline: the copy is removed
        failed,       // `error` says why: the copy is removed
    };
    Kind kind = Kind::copied;
    OsError error;
    uint64_t size = 0;  // the source's size, when it was looked at
};

// Copies the regular file `from` to `to` (made or emptied; a link at
// either is not followed) in pieces of at most 1 MiB, so that memory stays
// small whatever the size, reading and writing only the source's data:
// its holes stay holes in the copy, which has the source's size. A source
// that is no regular file, or larger than `max_bytes`, is refused before
// anything is written; a copy still going at `deadline` stops.
BoundedCopy copy_file_bounded(const Path& from, const Path& to, uint64_t max_bytes,
                              std::chrono::steady_clock::time_point deadline);

}  // namespace mendrel::platform
