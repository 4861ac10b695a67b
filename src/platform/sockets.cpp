#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fds.hpp"

namespace mendrel::platform {

OsResult<size_t> splice_some(int from, const UniqueFd& to, size_t size) { return splice_some(from, to.get(), size); }

OsResult<size_t> splice_some(const UniqueFd& from, int to, size_t size) { return splice_some(from.get(), to, size); }

void set_pipe_size(const UniqueFd& end, int bytes) { set_pipe_size(end.get(), bytes); }

std::optional<OsError> pending_socket_error(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return std::nullopt;
    return OsError{err};
}

OsResult<bool> connect_socket(int fd, const void* address, size_t size) {
    if (::connect(fd, static_cast<const sockaddr*>(address), static_cast<socklen_t>(size)) == 0) return true;
    // An interrupted connect goes on by itself; made again it would fail.
    if (errno == EINPROGRESS || errno == EINTR) return false;
    return OsError::last();
}

OsResult<size_t> receive_some(int fd, void* buf, size_t size) {
    ssize_t n;
    do n = ::recv(fd, buf, size, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return OsError::last();
    return size_t(n);
}

OsResult<size_t> send_some(int fd, const void* data, size_t size, bool now) {
    ssize_t n;
    do n = ::send(fd, data, size, now ? MSG_DONTWAIT | MSG_NOSIGNAL : MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) return OsError::last();
    return size_t(n);
}

void shut_down_socket(int fd) { ::shutdown(fd, SHUT_RDWR); }

SocketListener local_socket_listener(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? SocketListener::none
                                                                                     : SocketListener::unknown;
    // A link is never connected through; a plain file is no socket.
    if (S_ISLNK(st.st_mode)) return SocketListener::unknown;
    if (!S_ISSOCK(st.st_mode)) return SocketListener::none;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return SocketListener::unknown;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return SocketListener::unknown;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    switch (err) {
        // Accepted, or a backlog full of waiting clients: someone listens.
        case 0:
        case EAGAIN:
        case EINPROGRESS: return SocketListener::listening;
        // Bound to a socket of another type: held by a live process.
        case EPROTOTYPE: return SocketListener::listening;
        // The socket's file is left, its process gone.
        case ECONNREFUSED:
        case ENOENT: return SocketListener::none;
        default: return SocketListener::unknown;
    }
}

bool is_ip_address(const char* text) {
    unsigned char buf[16];
    return inet_pton(AF_INET, text, buf) == 1 || inet_pton(AF_INET6, text, buf) == 1;
}

}  // namespace mendrel::platform
