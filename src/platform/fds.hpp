#pragma once
// Descriptors: duplicating them, their flags, and a look at whether one is
// ready.

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/process.hpp"

namespace mendrel::platform {

// A duplicate of `fd` that a spawned program does not inherit; -1 (errno
// set) when it cannot be made.
int dup_cloexec(int fd);

// Makes writes to `fd` return at once rather than wait; a descriptor whose
// flags cannot be read is left as it is.
void set_nonblocking(int fd);

// What one poll of a descriptor found.
struct FdReady {
    int rc = 0;             // poll's own result: 1 ready, 0 not within the wait, -1 failed
    bool readable = false;  // input waits (POLLIN)
    bool writable = false;  // (POLLOUT)
    bool hung_up = false;   // the other end is gone (POLLHUP)
    bool failed = false;    // an error on it (POLLERR)
};

// Polls `fd` once for input (or, with `for_write`, for room to write),
// waiting up to `timeout_ms` (0: not at all, -1: as long as it takes).
FdReady poll_fd(int fd, int timeout_ms, bool for_write = false);

// One descriptor of a poll over several, and whether anything happened on it.
struct FdWatch {
    int fd = -1;
    bool woke = false;      // any event: input, hang-up or error
    bool readable = false;  // input waits (POLLIN)
    bool hung_up = false;   // the other end is gone (POLLHUP)
};

// Polls every descriptor of `fds` for input, waiting up to `timeout_ms`;
// poll's own result (-1 with errno set when it failed).
int poll_readable(std::span<FdWatch> fds, int timeout_ms);

// One read of up to `size` bytes; read's own result (-1 with errno set).
ssize_t read_some(int fd, void* buf, size_t size);
// One write of up to `size` bytes; write's own result (-1 with errno set).
ssize_t write_some(int fd, const void* data, size_t size);

// Writes all `size` bytes, again after an interruption; false when a write
// fails. Async-signal-safe.
bool write_fully(int fd, const char* data, size_t size);
// Reads exactly `size` bytes, again after an interruption; false at the end
// of the stream or when a read fails.
bool read_fully(int fd, char* data, size_t size);
// Writes two pieces in one call (again after an interruption); write's
// result: how much of the two went, or -1.
ssize_t write_two(int fd, std::string_view first, std::string_view second);
// Sends what a stream socket takes of `bytes` now, never waiting and never
// raising SIGPIPE; how much went (0 on failure).
size_t send_now(int fd, std::string_view bytes);

// A connected pair of local stream sockets, neither inherited by spawned
// programs; false (errno set) when it cannot be made.
bool make_socket_pair(UniqueFd& first, UniqueFd& second);

// A pipe whose ends are not inherited by spawned programs; false (errno
// set) when it cannot be made.
bool make_cloexec_pipe(int& read_end, int& write_end);
// A pipe whose ends are non-blocking and not inherited by spawned
// programs; false (errno set) when it cannot be made.
bool make_nonblocking_pipe(int& read_end, int& write_end);
// Asks for a pipe of `bytes` (F_SETPIPE_SZ); a refusal leaves it as it was.
void set_pipe_size(int fd, int bytes);
// One splice(2) of up to `size` bytes from `from` to `to` (one of them a
// pipe), never waiting; its own result (-1 with errno set).
ssize_t splice_some(int from, int to, size_t size);

// Closes a bare descriptor; close's own result (-1 with errno set).
int close_fd(int fd);

}  // namespace mendrel::platform
