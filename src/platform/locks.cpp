#include "platform/locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace mendrel::platform {

LockProbe probe_file_lock(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);  // drops the test lock at once
        return free ? LockProbe::free : LockProbe::held;
    }
    return errno == ENOENT ? LockProbe::absent : LockProbe::unknown;
}

OsResult<UniqueFd> open_lock_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return OsError::last();
    return UniqueFd(fd);
}

LockTake try_lock_exclusive(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockTake::taken;
    return errno == EWOULDBLOCK ? LockTake::held : LockTake::failed;
}

}  // namespace mendrel::platform
