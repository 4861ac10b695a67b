#pragma once
// A descriptor the runtime reads, writes or waits on without holding a
// thread: a pipe's end, a process's exit watch (streams that own the
// descriptor they are given and close it), or a socket another library
// opened and closes (a borrowed watch, which never does).

#include <utility>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/fds.hpp"
#include "platform/process.hpp"

namespace mendrel::platform {

using DescriptorStream = boost::asio::posix::stream_descriptor;

// A stream that owns `fd` from now on; `fd` is closed when the runtime
// cannot watch it (the boost::system::system_error thrown then).
inline DescriptorStream descriptor_stream(const boost::asio::any_io_executor& executor, UniqueFd fd) {
    DescriptorStream stream(executor, fd.get());
    fd.release();
    return stream;
}

// A wait on a descriptor that another library opened and closes (a socket
// curl made): the runtime waits on it for reading or writing, and it is
// never closed here. `let_go` (or the end of the watch) stops every wait,
// which ends with operation_aborted, and must come before its owner closes
// it, so that no stale registration outlives the descriptor.
class BorrowedDescriptorWatch {
public:
    BorrowedDescriptorWatch(const boost::asio::any_io_executor& executor, int borrowed)
        : stream_(executor, borrowed) {}
    ~BorrowedDescriptorWatch() { let_go(); }
    BorrowedDescriptorWatch(const BorrowedDescriptorWatch&) = delete;
    BorrowedDescriptorWatch& operator=(const BorrowedDescriptorWatch&) = delete;

    template <class Handler>
    void async_wait(DescriptorStream::wait_type what, Handler&& handler) {
        stream_.async_wait(what, std::forward<Handler>(handler));
    }
    void let_go() {
        if (!stream_.is_open()) return;
        boost::system::error_code ignored;
        stream_.cancel(ignored);
        stream_.release();
    }

private:
    DescriptorStream stream_;
};

// Polls the stream's descriptor as poll_fd does.
inline OsResult<FdReady> poll_stream(DescriptorStream& stream, int timeout_ms, bool for_write = false) {
    return poll_fd(stream.native_handle(), timeout_ms, for_write);
}

}  // namespace mendrel::platform
