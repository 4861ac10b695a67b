#include "platform/fds.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace mendrel::platform {

int dup_cloexec(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void set_nonblocking(int fd) {
    if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

FdReady poll_fd(int fd, int timeout_ms, bool for_write) {
    pollfd p{fd, short(for_write ? POLLOUT : POLLIN), 0};
    FdReady r;
    r.rc = ::poll(&p, 1, timeout_ms);
    r.readable = (p.revents & POLLIN) != 0;
    r.writable = (p.revents & POLLOUT) != 0;
    r.hung_up = (p.revents & POLLHUP) != 0;
    r.failed = (p.revents & POLLERR) != 0;
    return r;
}

int poll_readable(std::span<FdWatch> fds, int timeout_ms) {
    pollfd p[8];
    std::vector<pollfd> more;
    pollfd* set = p;
    if (fds.size() > std::size(p)) {
        more.resize(fds.size());
        set = more.data();
    }
    for (size_t i = 0; i < fds.size(); ++i) set[i] = pollfd{fds[i].fd, POLLIN, 0};
    const int rc = ::poll(set, nfds_t(fds.size()), timeout_ms);
    for (size_t i = 0; i < fds.size(); ++i) {
        fds[i].woke = set[i].revents != 0;
        fds[i].readable = (set[i].revents & POLLIN) != 0;
        fds[i].hung_up = (set[i].revents & POLLHUP) != 0;
    }
    return rc;
}

ssize_t read_some(int fd, void* buf, size_t size) { return ::read(fd, buf, size); }

ssize_t write_some(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

bool write_fully(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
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

ssize_t write_two(int fd, std::string_view first, std::string_view second) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
    ssize_t w;
    do {
        w = ::writev(fd, parts, 2);
    } while (w < 0 && errno == EINTR);
    return w;
}

size_t send_now(int fd, std::string_view bytes) {
    ssize_t w;
    do {
        w = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    return w > 0 ? size_t(w) : 0;
}

bool make_socket_pair(UniqueFd& first, UniqueFd& second) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    first = UniqueFd(fds[0]);
    second = UniqueFd(fds[1]);
    return true;
}

bool make_cloexec_pipe(int& read_end, int& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = fds[0];
    write_end = fds[1];
    return true;
}

bool make_nonblocking_pipe(int& read_end, int& write_end) {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    read_end = fds[0];
    write_end = fds[1];
    return true;
}

void set_pipe_size(int fd, int bytes) { ::fcntl(fd, F_SETPIPE_SZ, bytes); }

ssize_t splice_some(int from, int to, size_t size) {
    return ::splice(from, nullptr, to, nullptr, size, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
}

int close_fd(int fd) { return ::close(fd); }

}  // namespace mendrel::platform
