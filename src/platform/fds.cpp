#include "platform/fds.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace mendrel::platform {

namespace {

// A count from a call that returns one, or -1 with errno set.
OsResult<size_t> counted(ssize_t n) {
    if (n < 0) return OsError::last();
    return size_t(n);
}

// poll(2) again after an interruption, over what is left of the wait.
int poll_again(pollfd* set, nfds_t count, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const int rc = ::poll(set, count, timeout_ms);
        if (rc >= 0 || errno != EINTR) return rc;
        if (timeout_ms > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout_ms = int(left > 0 ? left : 0);
        }
    }
}

}  // namespace

OsResult<UniqueFd> dup_cloexec(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return OsError::last();
    return UniqueFd(copy);
}

void set_nonblocking(int fd) {
    if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

OsResult<FdReady> poll_fd(int fd, int timeout_ms, bool for_write) {
    pollfd p{fd, short(for_write ? POLLOUT : POLLIN), 0};
    const int rc = poll_again(&p, 1, timeout_ms);
    if (rc < 0) return OsError::last();
    FdReady r;
    r.ready = rc > 0;
    r.readable = (p.revents & POLLIN) != 0;
    r.writable = (p.revents & POLLOUT) != 0;
    r.hung_up = (p.revents & POLLHUP) != 0;
    r.failed = (p.revents & POLLERR) != 0;
    return r;
}

OsResult<int> poll_fds(std::span<FdWatch> fds, int timeout_ms) {
    pollfd p[8];
    std::vector<pollfd> more;
    pollfd* set = p;
    if (fds.size() > std::size(p)) {
        more.resize(fds.size());
        set = more.data();
    }
    for (size_t i = 0; i < fds.size(); ++i) set[i] = pollfd{fds[i].fd, short(fds[i].for_write ? POLLOUT : POLLIN), 0};
    const int rc = poll_again(set, nfds_t(fds.size()), timeout_ms);
    if (rc < 0) return OsError::last();
    for (size_t i = 0; i < fds.size(); ++i) {
        fds[i].woke = set[i].revents != 0;
        fds[i].readable = (set[i].revents & POLLIN) != 0;
        fds[i].writable = (set[i].revents & POLLOUT) != 0;
        fds[i].hung_up = (set[i].revents & POLLHUP) != 0;
    }
    return rc;
}

OsResult<size_t> read_some(int fd, void* buf, size_t size) {
    ssize_t n;
    do n = ::read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    return counted(n);
}

OsResult<size_t> write_some(int fd, const void* data, size_t size) {
    ssize_t n;
    do n = ::write(fd, data, size);
    while (n < 0 && errno == EINTR);
    return counted(n);
}

OsDone write_fully(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return OsError{errno};
        }
        p += w;
        n -= size_t(w);
    }
    return Done{};
}

bool read_fully(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

OsResult<size_t> write_two(int fd, std::string_view first, std::string_view second) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
    ssize_t w;
    do {
        w = ::writev(fd, parts, 2);
    } while (w < 0 && errno == EINTR);
    return counted(w);
}

size_t send_now(int fd, std::string_view bytes) {
    ssize_t w;
    do {
        w = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    return w > 0 ? size_t(w) : 0;
}

OsResult<FdPair> make_socket_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return OsError::last();
    return FdPair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

OsResult<Pipe> make_cloexec_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return OsError::last();
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

OsResult<Pipe> make_nonblocking_pipe() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return OsError::last();
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void set_pipe_size(int fd, int bytes) { ::fcntl(fd, F_SETPIPE_SZ, bytes); }

OsResult<size_t> splice_some(int from, int to, size_t size) {
    ssize_t n;
    do n = ::splice(from, nullptr, to, nullptr, size, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    while (n < 0 && errno == EINTR);
    return counted(n);
}

OsDone close_fd(UniqueFd fd) {
    // Never again after an interruption: the descriptor is gone whatever
    // close said, and its number may be someone else's by now.
    if (::close(fd.release()) != 0 && errno != EINTR) return OsError::last();
    return Done{};
}

}  // namespace mendrel::platform
