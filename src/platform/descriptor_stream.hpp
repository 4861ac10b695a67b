#pragma once
// A descriptor the runtime reads, writes or waits on without holding a
// thread: a pipe's end, a process's exit watch, a socket another library
// opened. It owns the descriptor it is given and closes it.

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

// Polls the stream's descriptor as poll_fd does.
inline OsResult<FdReady> poll_stream(DescriptorStream& stream, int timeout_ms, bool for_write = false) {
    return poll_fd(stream.native_handle(), timeout_ms, for_write);
}

}  // namespace mendrel::platform
