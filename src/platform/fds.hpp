#pragma once
// Descriptors: duplicating them, their flags, waiting until one is ready,
// reading and writing them, pipes and closing.
//
// Every call returns its value or the system's error (OsResult), and makes
// the call again when a signal interrupted it. A descriptor handed out is
// owned (UniqueFd): its owner's end closes it.

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace mendrel::platform {

// A duplicate of `fd` that a spawned program does not inherit.
OsResult<UniqueFd> dup_cloexec(int fd);

// This process's standard streams.
enum class StandardStream { input = 0, output = 1, error = 2 };
// A duplicate of one of them that a spawned program does not inherit.
inline OsResult<UniqueFd> dup_standard(StandardStream which) { return dup_cloexec(int(which)); }

// Makes writes to `fd` return at once rather than wait; a descriptor whose
// flags cannot be read is left as it is.
void set_nonblocking(int fd);

// What one poll of a descriptor found.
struct FdReady {
    bool ready = false;     // something happened within the wait
    bool readable = false;  // input waits (POLLIN)
    bool writable = false;  // (POLLOUT)
    bool hung_up = false;   // the other end is gone (POLLHUP)
    bool failed = false;    // an error on it (POLLERR)
};

// Polls `fd` for input (or, with `for_write`, for room to write), waiting
// up to `timeout_ms` (0: not at all, -1: as long as it takes).
OsResult<FdReady> poll_fd(int fd, int timeout_ms, bool for_write = false);

// One descriptor of a poll over several, and whether anything happened on it.
struct FdWatch {
    int fd = -1;
    bool for_write = false;  // waits for room to write instead of input
    bool woke = false;       // any event: input, room, hang-up or error
    bool readable = false;   // input waits (POLLIN)
    bool writable = false;   // (POLLOUT)
    bool hung_up = false;    // the other end is gone (POLLHUP)
};

// Polls every descriptor of `fds`, waiting up to `timeout_ms`; how many
// of them woke (0: none within the wait).
OsResult<int> poll_fds(std::span<FdWatch> fds, int timeout_ms);

// One read of up to `size` bytes; how many came (0 at the end of the
// stream).
OsResult<size_t> read_some(int fd, void* buf, size_t size);
// One write of up to `size` bytes; how many went.
OsResult<size_t> write_some(int fd, const void* data, size_t size);

// Writes all `size` bytes. Async-signal-safe.
OsDone write_fully(int fd, const char* data, size_t size);
// Reads exactly `size` bytes; false at the end of the stream or when a
// read fails.
bool read_fully(int fd, char* data, size_t size);
// Writes two pieces in one call; how much of the two went.
OsResult<size_t> write_two(int fd, std::string_view first, std::string_view second);
// Sends what a stream socket takes of `bytes` now, never waiting and never
// raising SIGPIPE; how much went (0 on failure).
size_t send_now(int fd, std::string_view bytes);

// The calls above for an owned descriptor, so that its owner never hands
// out the number.
inline OsResult<FdReady> poll_fd(const UniqueFd& fd, int timeout_ms, bool for_write = false) {
    return poll_fd(fd.get(), timeout_ms, for_write);
}
inline OsResult<size_t> read_some(const UniqueFd& fd, void* buf, size_t size) { return read_some(fd.get(), buf, size); }
inline OsDone write_fully(const UniqueFd& fd, const char* data, size_t size) {
    return write_fully(fd.get(), data, size);
}
inline bool read_fully(const UniqueFd& fd, char* data, size_t size) { return read_fully(fd.get(), data, size); }
inline OsResult<size_t> write_two(const UniqueFd& fd, std::string_view first, std::string_view second) {
    return write_two(fd.get(), first, second);
}
inline size_t send_now(const UniqueFd& fd, std::string_view bytes) { return send_now(fd.get(), bytes); }
inline OsResult<size_t> write_some(const UniqueFd& fd, const void* data, size_t size) {
    return write_some(fd.get(), data, size);
}
// A watch of an owned descriptor for poll_fds.
inline FdWatch watch_of(const UniqueFd& fd, bool for_write = false) { return FdWatch{fd.get(), for_write}; }

// A connected pair of descriptors.
struct FdPair {
    UniqueFd first;
    UniqueFd second;
};
// A connected pair of local stream sockets, neither inherited by spawned
// programs.
OsResult<FdPair> make_socket_pair();

// A pipe whose ends are not inherited by spawned programs.
OsResult<Pipe> make_cloexec_pipe();
// A pipe whose ends are non-blocking and not inherited by spawned programs.
OsResult<Pipe> make_nonblocking_pipe();
// Asks for a pipe of `bytes` (F_SETPIPE_SZ); a refusal leaves it as it was.
void set_pipe_size(int fd, int bytes);
// One splice(2) of up to `size` bytes from `from` to `to` (one of them a
// pipe), never waiting; how many moved (0 at the sender's end).
OsResult<size_t> splice_some(int from, int to, size_t size);

// Closes the descriptor, for a caller that needs close's own word (a
// write is durable only when its close succeeded). The descriptor is gone
// either way.
OsDone close_fd(UniqueFd fd);

}  // namespace mendrel::platform
