#pragma once
// Calls on a socket that the networking library does not make: the error a
// connection attempt left, a connect that does not wait, sends that never
// raise SIGPIPE.

#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace mendrel::platform {

// The error pending on the socket (SO_ERROR), or the one that kept it
// from being read; none when there is none.
std::optional<OsError> pending_socket_error(int fd);

// connect(2) of the socket to the address `address` (`size` bytes, the
// system's own form): true when connected, false while the connection is
// under way (a non-blocking socket, or a connect a signal interrupted).
OsResult<bool> connect_socket(int fd, const void* address, size_t size);

// One recv(2) of up to `size` bytes; how many came (0 at the sender's end).
OsResult<size_t> receive_some(int fd, void* buf, size_t size);

// One send(2) of up to `size` bytes, never raising SIGPIPE, and with `now`
// never waiting; how many went.
OsResult<size_t> send_some(int fd, const void* data, size_t size, bool now = false);

// Shuts both ways of the socket down (a listening one stops listening at
// once); the descriptor stays open.
void shut_down_socket(int fd);
inline void shut_down_socket(const UniqueFd& fd) { shut_down_socket(fd.get()); }

// One splice(2) of up to `size` bytes from the socket `from` into a
// pipe's write end `to`, or from a pipe's read end `from` into the socket
// `to`, never waiting; how many moved (0 at the sender's end).
OsResult<size_t> splice_some(int from, const UniqueFd& to, size_t size);
OsResult<size_t> splice_some(const UniqueFd& from, int to, size_t size);
// Asks for a pipe of `bytes` through one of its ends (F_SETPIPE_SZ); a
// refusal leaves it as it was.
void set_pipe_size(const UniqueFd& end, int bytes);

enum class SocketListener {
    listening,  // a process accepts connections on it (or holds it bound)
    none,       // nothing there, or a socket file nobody listens on
    unknown,    // it could not be asked (a path too long, no access)
};

// Whether a process listens on the local (Unix) socket at `path`, by a
// connection that does not wait and is closed at once; never follows a
// link in the last part of the path.
SocketListener local_socket_listener(const std::filesystem::path& path);

// Whether `text` is an IPv4 or IPv6 address in the system's own notation.
bool is_ip_address(const char* text);

}  // namespace mendrel::platform
