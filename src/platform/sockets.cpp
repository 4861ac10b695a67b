#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

namespace mendrel::platform {

int pending_socket_error(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    return err;
}

int connect_socket(int fd, const void* address, size_t size) {
    return ::connect(fd, static_cast<const sockaddr*>(address), static_cast<socklen_t>(size));
}

ssize_t receive_some(int fd, void* buf, size_t size) { return ::recv(fd, buf, size, 0); }

ssize_t send_some(int fd, const void* data, size_t size, bool now) {
    return ::send(fd, data, size, now ? MSG_DONTWAIT | MSG_NOSIGNAL : MSG_NOSIGNAL);
}

void shut_down_socket(int fd) { ::shutdown(fd, SHUT_RDWR); }

bool is_ip_address(const char* text) {
    unsigned char buf[16];
    return inet_pton(AF_INET, text, buf) == 1 || inet_pton(AF_INET6, text, buf) == 1;
}

}  // namespace mendrel::platform
