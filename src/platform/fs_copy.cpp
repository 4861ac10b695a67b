/*
 * Checks the source on its open descriptor, gives the target the same length, then goes from data
 * run to data run with SEEK_DATA and SEEK_HOLE, copying through one buffer. The deadline is looked
 * at before a piece is read, so a read or write already under way can overrun it. Once the target
 * is open, an error or a passed deadline closes it and removes its name.
 */
#include "platform/fs_copy.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.hpp"

namespace mendrel::platform {

namespace {

constexpr size_t kCopyPiece = 1u << 20;

// `code` stays 0 where the kind says it all, and `size` stays 0 while the source has not been
// measured yet.
BoundedCopy copy_failure(BoundedCopy::Kind kind, int code = 0, uint64_t size = 0) {
    BoundedCopy out;
    out.kind = kind;
    out.error = OsError{code};
    out.size = size;
    return out;
}

}  // namespace

BoundedCopy copy_file_bounded(const Path& from, const Path& to, uint64_t max_bytes,
                              std::chrono::steady_clock::time_point deadline) {
    // Not blocking: a pipe planted there cannot hold the open.
    const int source = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0) {
        // With O_NOFOLLOW a link as the last component gives ELOOP, which is reported as a kind of
        // file, not as a system error.
        if (errno == ELOOP) return copy_failure(BoundedCopy::Kind::not_regular);
        return copy_failure(BoundedCopy::Kind::failed, errno);
    }
    const UniqueFd in(source);
    struct stat st{};
    // Asked of the descriptor, not the path, so the file checked is the file read even if the name
    // is replaced meanwhile.
    if (::fstat(source, &st) != 0) return copy_failure(BoundedCopy::Kind::failed, errno);
    if (!S_ISREG(st.st_mode)) return copy_failure(BoundedCopy::Kind::not_regular);
    const uint64_t size = uint64_t(st.st_size);
    if (size > max_bytes) return copy_failure(BoundedCopy::Kind::too_large, 0, size);

    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (target < 0) return copy_failure(BoundedCopy::Kind::failed, errno, size);
    UniqueFd out(target);
    // The caller's errno is passed by value, so closing and unlinking here cannot change the code
    // reported.
    auto fail = [&](BoundedCopy::Kind kind, int code) {
        out.reset();
        ::unlink(to.c_str());
        return copy_failure(kind, code, size);
    };
    // The copy's size first: what is never written stays a hole.
    if (::ftruncate(target, off_t(size)) != 0) return fail(BoundedCopy::Kind::failed, errno);
    std::vector<char> piece(kCopyPiece);
    uint64_t at = 0;
    while (at < size) {
        // For a 3 MiB source with data only from 1 to 2 MiB: `data` is 1 MiB, `hole` 2 MiB, that
        // run is copied, and the next SEEK_DATA from 2 MiB gives ENXIO.
        off_t data = ::lseek(source, off_t(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // nothing but a hole to the end
            data = off_t(at);           // a file system that cannot tell: all data
        }
        off_t hole = ::lseek(source, data, SEEK_HOLE);
        // Clipped to the size measured at the start, so a source that grows meanwhile cannot push
        // the copy past `max_bytes`.
        if (hole < 0 || uint64_t(hole) > size) hole = off_t(size);
        for (uint64_t pos = uint64_t(data); pos < uint64_t(hole);) {
            if (std::chrono::steady_clock::now() >= deadline) return fail(BoundedCopy::Kind::too_slow, 0);
            const size_t want = size_t(std::min<uint64_t>(kCopyPiece, uint64_t(hole) - pos));
            const ssize_t n = ::pread(source, piece.data(), want, off_t(pos));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(BoundedCopy::Kind::failed, errno);
            }
            if (n == 0) {
                // The source shrank meanwhile: the copy ends where it did.
                hole = off_t(pos);
                break;
            }
            // pwrite may take less than it was given; `put` moves both the buffer position and the
            // file offset on.
            for (ssize_t put = 0; put < n;) {
                const ssize_t w = ::pwrite(target, piece.data() + put, size_t(n - put), off_t(pos + uint64_t(put)));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return fail(BoundedCopy::Kind::failed, errno);
                }
                put += w;
            }
            pos += uint64_t(n);
        }
        at = uint64_t(hole);
    }
    // Closed by hand because close can report a late write error, which a destructor could not
    // pass on.
    if (::close(out.release()) != 0) {
        ::unlink(to.c_str());
        return copy_failure(BoundedCopy::Kind::failed, errno, size);
    }
    BoundedCopy done;
    done.size = size;
    return done;
}

}  // namespace mendrel::platform
