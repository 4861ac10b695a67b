#pragma once
// Whether input waits on a pipe's reading end (platform/pipe_streams.hpp),
// asked from another thread than the one reading it.

#include <atomic>
#include <memory>
#include <utility>

namespace mendrel::platform {

class PipeReadEnd;

// Tells whether input waits on a reading end, from any thread, for as long
// as it is held: false once the end is closed.
class InputProbe {
public:
    InputProbe() = default;
    bool input_waiting() const;

private:
    friend class PipeReadEnd;
    explicit InputProbe(std::shared_ptr<const std::atomic<int>> fd) : fd_(std::move(fd)) {}
    std::shared_ptr<const std::atomic<int>> fd_;
};

}  // namespace mendrel::platform
