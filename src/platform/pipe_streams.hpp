#pragma once
// The two ends of a stream a peer program talks over (a launched browser's
// pipes), each owning its descriptor: a reading end the runtime reads
// without waiting and waits on without holding a thread, and a writing end
// that takes what the pipe holds now and lets a thread wait for room.
//
// Interrupted calls are made again and a full or empty pipe is an outcome
// here, so that neither the system's error numbers nor its descriptors
// reach the callers.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "platform/descriptor_stream.hpp"
#include "platform/input_probe.hpp"
#include "platform/process.hpp"

namespace mendrel::platform {

// What one read of a reading end found.
struct ReadNow {
    size_t bytes = 0;    // how many came
    bool empty = false;  // nothing waits: wait for input before reading again
    bool ended = false;  // the writer's end is closed, or the pipe broke
};

class PipeReadEnd {
public:
    // Takes `fd` and sets it to never wait; throws Error when the runtime
    // of `executor` cannot watch it (the descriptor is closed then).
    PipeReadEnd(const boost::asio::any_io_executor& executor, UniqueFd fd);
    PipeReadEnd(const PipeReadEnd&) = delete;
    PipeReadEnd& operator=(const PipeReadEnd&) = delete;
    ~PipeReadEnd() { close(); }

    // One read of what waits, up to the size of `into`; never waits.
    ReadNow read_now(std::span<char> into);

    // Completes once input waits (or the other end is gone) with an
    // error_code, set when the wait could not be made or was given up (the
    // runtime ends).
    template <class Token>
    auto async_wait_readable(Token&& token) {
        return stream_.async_wait(DescriptorStream::wait_read, std::forward<Token>(token));
    }

    // What tells another thread whether input waits.
    InputProbe probe() const { return InputProbe(open_fd_); }

    // Closes the descriptor; every probe says false from then on.
    void close();

private:
    DescriptorStream stream_;
    // What the probes poll, -1 once closed.
    std::shared_ptr<std::atomic<int>> open_fd_ = std::make_shared<std::atomic<int>>(-1);
};

class PipeWriteEnd {
public:
    PipeWriteEnd() = default;
    // Takes `fd` and sets it to never wait.
    explicit PipeWriteEnd(UniqueFd fd);

    // Writes as much of `data` as the pipe takes now; how much went, or
    // nothing when the reader's end is gone or the write failed.
    std::optional<size_t> write_now(const char* data, size_t size) const;

    // Waits until the pipe has room, or until `wake` (the read end of a
    // pipe) has input or its writer is gone.
    void wait_for_room(const UniqueFd& wake) const;

    void close() { fd_.reset(); }

private:
    UniqueFd fd_;
};

}  // namespace mendrel::platform
