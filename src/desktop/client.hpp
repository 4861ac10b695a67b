#pragma once
// The agent's side of the worker link: one running desktop worker, its
// requests by id over the worker's standard input, its answers matched by id
// from its standard output, deadlines that end a stuck worker, and the
// error stream with its control lines.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include "platform/descriptor_stream.hpp"
#include "platform/path.hpp"
#include "platform/pid.hpp"

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/masked_text.hpp"
#include "core/result.hpp"
#include "desktop/protocol.hpp"
#include "desktop/worker_records.hpp"
#include "platform/process.hpp"

namespace mendrel::desktop {

// How a call failed: the worker's own Failure (kind fail or error), or a
// message of the client's ("the worker has stopped").
struct CallError {
    enum class Kind { Failed, Worker };
    Kind kind = Kind::Worker;
    Failure failure;      // Failed
    std::string message;  // Worker

    static CallError failed(Failure f) { return {Kind::Failed, std::move(f), {}}; }
    static CallError worker(std::string m) { return {Kind::Worker, {}, std::move(m)}; }
    bool operator==(const CallError&) const = default;
};

// "desktop worker: " and the message for the client's own errors; the
// worker's message alone for its failures.
std::string link_failure_text(const CallError& error);

template <class T>
using CallResult = Result<T, CallError>;

// Ends the worker process when released.
class ProcessHolder {
public:
    virtual ~ProcessHolder() = default;
};

// A plain child of the agent: released, it is killed (its process group)
// and reaped.
class ChildHolder : public ProcessHolder {
public:
    explicit ChildHolder(platform::ChildProcess child) : child_(std::move(child)) {}
    const platform::ChildProcess& child() const { return child_; }

private:
    platform::ChildProcess child_;
};

// What the error-stream reader shares with the client; the desktop state
// is written by the reader alone.
using DesktopStateCell = Locked<std::optional<Usable>>;

// How the worker's log lines are masked before the agent logs them: with
// the secrets of the run or exploration session the worker serves (an
// app's window titles and names reach those lines). Empty: as written.
using LineMask = std::function<MaskedText(std::string_view)>;
using LineMaskCell = Locked<LineMask>;

// The mask of the last run or exploration session one desktop served, kept
// in memory beyond the worker that served it: a worker started there
// afterwards (the last one crashed, or ended between runs) begins with it,
// so that what it tells of the windows that run left stays masked until a
// run sets its own. Each desktop has one, and every worker started for it
// is given it; a worker serving no desktop's runs (a tool's) a fresh one.
struct KeptLineMask : LineMaskCell {};

// A new worker's line mask: the one `kept` holds now.
std::shared_ptr<LineMaskCell> first_line_mask(const KeptLineMask& kept);

struct StderrShares {
    std::shared_ptr<std::atomic<bool>> stop_sharing;    // none: the stop line is only logged
    std::shared_ptr<std::atomic<bool>> console_detach;  // none: not recorded
    std::shared_ptr<DesktopStateCell> desktop_state;    // none: not recorded
    std::function<void()> console_handoff;              // none: no hand-off
    std::shared_ptr<LineMaskCell> line_mask;            // none: logged as written
};

// The request that has waited longest.
struct WorkerStatus {
    std::string_view op;
    Clock::duration waiting{};
};

namespace detail {
struct Link;
struct ProcessSlot;
}  // namespace detail

class WorkerClient {
public:
    ~WorkerClient();
    WorkerClient(const WorkerClient&) = delete;
    WorkerClient& operator=(const WorkerClient&) = delete;

    // Builds the client over the worker's standard input and output (taking
    // both and the holder over), starts the writer and the answer reader,
    // and greets the worker: "hello" within 20 s, protocol 5. The client
    // masks as `kept` holds until a run sets its mask, and keeps each mask
    // set there.
    static boost::asio::awaitable<CallResult<std::shared_ptr<WorkerClient>>> connect(
        platform::UniqueFd stdin_write, platform::UniqueFd stdout_read, std::unique_ptr<ProcessHolder> holder,
        std::shared_ptr<KeptLineMask> kept);

    // Sends one request and waits for its answer's value (null when the
    // answer has none); no deadline of its own.
    boost::asio::awaitable<CallResult<json::Json>> call(Op op);
    // `call` under a deadline; when it passes, the worker is ended.
    boost::asio::awaitable<CallResult<json::Json>> request(Op op, Clock::duration deadline);
    // `call`, then the value read by `read` ("unexpected answer: {}").
    template <class T>
    boost::asio::awaitable<CallResult<T>> call_as(Op op, T (*read)(json::Json));
    // Registers the app profiles; the answer's value is dropped. Ends the
    // worker when it does not answer within 10 s.
    boost::asio::awaitable<CallResult<std::monostate>> set_profiles(ProfileMap profiles);

    const Hello& hello() const { return hello_; }
    // The state the worker last announced on its error stream.
    std::optional<Usable> desktop_state() const;
    bool stop_sharing_requested() const { return stop_sharing_->load(); }
    bool console_detach_requested() const { return console_detach_->load(); }
    // Gives the client the records its error-stream reader writes.
    void share_with_stderr(const StderrShares& shares);
    // Masks the worker's later log lines with `mask` (the secrets of the run
    // or session it now serves); they stay so until the next one is set.
    // The desktop keeps it for the workers started after this one.
    void mask_lines(LineMask mask);
    // `text` masked as the worker's log lines are now, as it stands when
    // no mask is set: for what the agent tells of what the worker saw.
    std::string masked_as_lines(std::string_view text) const;

    friend bool worker_link_open(const WorkerClient& client);
    friend std::optional<WorkerStatus> worker_status(const WorkerClient& client);
    friend void end_worker(WorkerClient& client);
    friend std::optional<platform::Pid> worker_process_id(const WorkerClient& client);

private:
    WorkerClient() = default;

    Hello hello_;
    std::shared_ptr<detail::Link> link_;
    std::shared_ptr<detail::ProcessSlot> process_;
    std::shared_ptr<std::atomic<bool>> stop_sharing_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> console_detach_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<DesktopStateCell> desktop_state_ = std::make_shared<DesktopStateCell>();
    std::shared_ptr<LineMaskCell> line_mask_ = std::make_shared<LineMaskCell>();
    std::shared_ptr<KeptLineMask> kept_mask_ = std::make_shared<KeptLineMask>();
};

// True until the worker was ended or its link closed; never waits.
bool worker_link_open(const WorkerClient& client);
// The op and waiting time of the request registered first, if any.
std::optional<WorkerStatus> worker_status(const WorkerClient& client);
// Closes the link, ends the process and fails every waiting call with the
// failure "the desktop worker was ended".
void end_worker(WorkerClient& client);
// The worker's process id while the client holds it as a plain child.
std::optional<platform::Pid> worker_process_id(const WorkerClient& client);

// Starts `exe desktop-worker [--paired]` on three pipes in the agent's own
// session and connects to it; its lines are masked as `kept` says.
boost::asio::awaitable<CallResult<std::shared_ptr<WorkerClient>>> start_worker(const platform::Path& exe,
                                                                              bool paired,
                                                                              std::shared_ptr<KeptLineMask> kept);

boost::asio::awaitable<CallResult<Hello>> decode_hello(WorkerClient& client);
boost::asio::awaitable<CallResult<DesktopNow>> decode_desktop_now(WorkerClient& client);

// The word of a "mendrel-agent: desktop <word>" line.
std::optional<Usable> parse_desktop_state(std::string_view word);

// Reads the worker's error stream: logs every line under "desktop_worker"
// and acts on the control lines. Ends with the stream.
boost::asio::awaitable<void> read_worker_stderr(platform::UniqueFd stderr_read, StderrShares shares);

// The console hand-off of a worker in session `session`: each call logs and
// starts the hand-off thread, unless one of this worker's is still running
// (then the line is only logged).
std::function<void()> spawn_console_detach(uint32_t session);

inline constexpr Clock::duration kHelloDeadline = std::chrono::seconds(20);
inline constexpr Clock::duration kSetProfilesDeadline = std::chrono::seconds(10);

template <class T>
boost::asio::awaitable<CallResult<T>> WorkerClient::call_as(Op op, T (*read)(json::Json)) {
    auto answer = co_await call(std::move(op));
    if (!answer.ok()) co_return std::move(answer).error();
    try {
        co_return read(std::move(answer).value());
    } catch (const json::ReadError& e) {
        co_return CallError::worker("unexpected answer: " + e.display());
    }
}

}  // namespace mendrel::desktop
