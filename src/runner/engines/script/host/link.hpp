#pragma once
// What the agent and a script host share: length-framed messages over a
// stream socket, and one page of flags in shared memory that the host's
// interrupt handler reads without a message (the script thread may be deep
// in engine code when the agent needs it to stop).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace mendrel::runner::host {

// The host's descriptors, as the agent hands them over.
inline constexpr int kHostSocketFd = 3;
inline constexpr int kHostFlagsFd = 4;
// The hidden command that starts a host.
inline constexpr const char* kScriptHostCommand = "__script-host";

enum class FrameType : uint8_t {
    Ready = 1,  // host: warmed up and bounded; waits for its job
    Job = 2,    // agent: the script and the parameters
    Call = 3,   // host: one request of the script
    Reply = 4,  // agent: the request's answer
    Done = 5,   // host: the script's outcome
};

enum class ReplyKind : uint8_t { Ok = 0, Err = 1, Dropped = 2 };

struct Frame {
    FrameType type;
    std::string body;
    // The body did not fit in this process's memory: it was read past, so
    // that the link stays in step, and not kept.
    bool unheld = false;
};

// Shared between the agent and one host, in a page of shared memory.
struct HostFlags {
    // Raised by the agent: the script must stop (deadline, stop, cancel).
    std::atomic<uint32_t> stop{0};
    // Written by the host: its data limit, and the data it held when it
    // crashed (0 when it did not).
    std::atomic<uint64_t> data_limit{0};
    std::atomic<uint64_t> crash_data{0};
    // Written by the host as it ends (its peak resident memory, bytes).
    std::atomic<uint64_t> peak_rss_seen{0};
    // The host's resident memory once ready (bytes).
    std::atomic<uint64_t> ready_rss{0};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// Writes one whole frame; false when the peer is gone.
bool write_frame(const platform::UniqueFd& fd, FrameType type, std::string_view body);
// One frame's bytes, head and body, for a writer that sends it in parts.
std::string frame_bytes(FrameType type, std::string_view body);
// Writes what it can of `bytes` on a stream socket without waiting (never
// raising SIGPIPE); how many it wrote.
size_t write_some_now(const platform::UniqueFd& fd, std::string_view bytes);
// Writes all of `bytes`, waiting as needed; false when the peer is gone.
bool write_bytes(const platform::UniqueFd& fd, std::string_view bytes);
// Reads one whole frame (blocking); nothing at the end of the stream, on an
// error, or for a frame longer than `max_body`. A body there is no memory
// for is read past and the frame marked unheld, after `make_room` (when
// given) freed what it could and the room was still not there.
std::optional<Frame> read_frame(const platform::UniqueFd& fd, size_t max_body, const std::function<void()>& make_room = nullptr);

// Little helpers for the frames' fields: a 32-bit length before each text.
void put_u32(std::string& out, uint32_t v);
void put_text(std::string& out, std::string_view text);
class FieldReader {
public:
    explicit FieldReader(std::string_view body) : body_(body) {}
    std::optional<uint32_t> u32();
    std::optional<std::string_view> text();
    std::string_view rest() const { return body_.substr(pos_); }

private:
    std::string_view body_;
    size_t pos_ = 0;
};

// The process's data segment (private writable memory, as RLIMIT_DATA counts
// it), read from /proc/self/statm. Async-signal-safe.
uint64_t data_bytes();
uint64_t resident_bytes();

}  // namespace mendrel::runner::host
