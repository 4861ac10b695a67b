#pragma once
// A descriptor the runtime reads, writes or waits on without holding a
// thread: a pipe's end, a process's exit watch, a socket another library
// opened. It owns the descriptor it is given and closes it.

#include <boost/asio/posix/stream_descriptor.hpp>

namespace mendrel::platform {

using DescriptorStream = boost::asio::posix::stream_descriptor;

}  // namespace mendrel::platform
