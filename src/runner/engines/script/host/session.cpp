#include "runner/engines/script/host/session.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

#include <boost/asio/post.hpp>

#include "core/error.hpp"
#include "core/work_pools.hpp"
#include "core/json.hpp"
#include "platform/cpus.hpp"
#include "platform/fds.hpp"
#include "platform/proc_memory.hpp"
#include "platform/process_exit.hpp"
#include "platform/signals.hpp"
#include "runner/engines/script/host/limits.hpp"
#include "runner/engines/script/host/link.hpp"
#include "runner/engines/script/host/pool.hpp"
#include "platform/pid.hpp"

namespace mendrel::runner::host {

namespace {

using std::chrono::steady_clock;
constexpr int kSupervisePeriodMs = 10;
constexpr size_t kKeptComplaints = 64u << 10;

std::vector<json::Json> parse_args(std::string_view text) {
    try {
        json::Json v = json::parse(text, json::ReaderOptions{.lossy_surrogates = true});
        if (v.is_array()) return v.get<std::vector<json::Json>>();
    } catch (const std::exception&) {
    }
    return {};
}

// The reply frame's body: the answer, or that the run dropped the request.
std::string reply_body(const ScriptReply* answer) {
    std::string out(1, char(ReplyKind::Dropped));
    if (!answer) return out;
    if (answer->is_error) {
        out[0] = char(ReplyKind::Err);
        out += answer->error;
    } else {
        out[0] = char(ReplyKind::Ok);
        out += json::write(answer->value);
    }
    return out;
}

// The largest answer the answering thread writes itself: it is the run's
// runtime thread, which must not spend its time writing out a page's text.
constexpr size_t kEarlyReplyLimit = 64u << 10;

// Whether `value` is written in about `budget` bytes or less; looks at no
// more of it than that.
bool writes_within(const json::Json& value, size_t& budget) {
    constexpr size_t kNode = 8;  // a number, a literal, or punctuation
    if (budget < kNode) return false;
    budget -= kNode;
    if (value.is_string()) {
        const size_t n = value.get_ref<const std::string&>().size();
        if (n > budget) return false;
        budget -= n;
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (key.size() > budget) return false;
            budget -= key.size();
            if (!writes_within(member, budget)) return false;
        }
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (!writes_within(item, budget)) return false;
    }
    return true;
}

bool small_answer(const ScriptReply& reply) {
    if (reply.is_error) return reply.error.size() <= kEarlyReplyLimit;
    size_t budget = kEarlyReplyLimit;
    return writes_within(reply.value, budget);
}

// The answer written to the host by the thread that answers, so that the
// host goes on without waiting for the link's thread to wake. The stop flag
// follows what the answer changed (a new phase) before the host can run
// on. A large answer, and what a full socket did not take at once, are left
// to the link's thread.
class HostEarlyReply final : public EarlyReply {
public:
    HostEarlyReply(const platform::UniqueFd& sock, HostFlags* flags, std::shared_ptr<RunControl> control)
        : sock_(sock), flags_(flags), control_(std::move(control)) {}

    void send(const ScriptReply& reply) override {
        if (!small_answer(reply)) return;
        frame_ = frame_bytes(FrameType::Reply, reply_body(&reply));
        flags_->stop.store(deadline_interrupt(*control_) ? 1 : 0);
        written_ = write_some_now(sock_, frame_);
    }
    // Read by the link's thread once the reply slot has the answer.
    bool taken() const { return !frame_.empty(); }
    std::string_view rest() const { return std::string_view(frame_).substr(written_); }

private:
    const platform::UniqueFd& sock_;  // the host's, which outlives the run's requests
    HostFlags* flags_;
    std::shared_ptr<RunControl> control_;
    std::string frame_;
    size_t written_ = 0;
};

// One request of the script, sent to the run; gives what is left to write
// of its reply frame (the whole frame when the run answered it otherwise).
std::string forward_call(const RequestSender& sender, std::string_view body, const platform::UniqueFd& sock, HostFlags* flags,
                         const std::shared_ptr<RunControl>& control) {
    FieldReader fields(body);
    auto op = fields.text();
    auto line = fields.u32();
    if (!op || !line) return frame_bytes(FrameType::Reply, reply_body(nullptr));
    auto [reply, answer] = OneShot<ScriptReply>::make();
    auto early = std::make_shared<HostEarlyReply>(sock, flags, control);
    ScriptRequest request{std::move(reply), std::string(*op), parse_args(fields.rest()),
                          *line ? std::optional<uint32_t>(*line) : std::nullopt, early};
    if (!sender.send(std::move(request))) return frame_bytes(FrameType::Reply, reply_body(nullptr));
    auto got = answer.wait();
    if (early->taken()) return std::string(early->rest());
    return frame_bytes(FrameType::Reply, reply_body(got ? &*got : nullptr));
}

std::optional<ScriptError> read_done(std::string_view body) {
    FieldReader fields(body);
    auto failed = fields.u32();
    auto line = fields.u32();
    auto message = fields.text();
    if (!failed || !line || !message) return ScriptError{"script engine: the script host sent an unreadable result",
                                                         std::nullopt};
    if (*failed == 0) return std::nullopt;
    return ScriptError{std::string(*message), *line ? std::optional<uint32_t>(*line) : std::nullopt};
}

// Reads what is there into `kept` (up to a bound); false at the end.
bool drain(const platform::UniqueFd& fd, std::string& kept) {
    char buf[4096];
    const auto read = platform::read_some(fd, buf, sizeof buf);
    if (!read.ok() || read.value() == 0) return false;
    const size_t n = read.value();
    if (kept.size() < kKeptComplaints) kept.append(buf, std::min(n, kKeptComplaints - kept.size()));
    return true;
}

}  // namespace

std::optional<ScriptError> run_on_script_host(std::string_view script, std::string_view params_text,
                                              RequestSender sender, std::shared_ptr<RunControl> control,
                                              HostRunReport* report, std::string_view lines_text) {
    std::unique_ptr<ReadyHost> host;
    try {
        host = take_script_host();
    } catch (const Error& e) {
        return ScriptError{e.display(), std::nullopt};
    }
    platform::Pid pid = host->process.pid();
    const platform::UniqueFd& sock = host->socket;
    const std::optional<platform::CpuClock> cpu_clock = platform::CpuClock::of_process(pid);
    const bool have_cpu = cpu_clock.has_value();

    std::string job;
    put_text(job, script);
    put_text(job, lines_text);
    job.append(params_text);
    bool alive = write_frame(sock, FrameType::Job, job);
    job.clear();
    job.shrink_to_fit();

    std::optional<ScriptError> result;
    bool done = false;
    bool ended = false;
    // When the stop was first seen while `stopping` (a flag rather than an
    // optional, which GCC 12 takes for read uninitialized).
    bool stopping = false;
    steady_clock::time_point stop_since{};
    std::chrono::nanoseconds cpu_at_stop{};

    // Ends the host; its peak memory is read first (the process's own,
    // since its start as a host), while it can still be read.
    uint64_t peak_rss = 0;
    bool killed = false;
    auto end_host = [&] {
        if (killed) return;
        peak_rss = platform::process_peak_resident_bytes(pid);
        platform::kill_process(pid);
        killed = true;
    };

    // Mirrors the run's stop into the host's flag; ends a host that does not
    // stop within its grace (a native call that never reaches a check).
    auto supervise = [&] {
        bool stop = deadline_interrupt(*control);
        host->flags->stop.store(stop ? 1 : 0);
        if (!stop) {
            stopping = false;
            return;
        }
        auto now = steady_clock::now();
        auto cpu = have_cpu ? cpu_clock->now() : std::chrono::nanoseconds{};
        if (!stopping) {
            stopping = true;
            stop_since = now;
            cpu_at_stop = cpu;
            return;
        }
        if ((have_cpu && cpu - cpu_at_stop >= kStopGraceCpu) || now - stop_since >= kStopGraceWall) {
            end_host();
            ended = true;
        }
    };

    // The host's standard error: the engine names a failed allocation there
    // before it ends the process. Read so the pipe never fills.
    const platform::UniqueFd& errors = host->errors;
    bool errors_open = static_cast<bool>(errors);
    std::string complaints;
    while (alive && !done && !ended) {
        supervise();
        if (ended) break;
        platform::FdWatch fds[2] = {platform::watch_of(sock), platform::watch_of(errors)};
        const auto polled = platform::poll_fds(std::span(fds, errors_open ? 2 : 1), kSupervisePeriodMs);
        if (!polled.ok()) break;
        if (polled.value() == 0) continue;
        if (errors_open && fds[1].woke && !drain(errors, complaints)) errors_open = false;
        if (!fds[0].woke) continue;
        auto frame = read_frame(sock, kMaxHostFrame);
        if (!frame) {
            alive = false;
            break;
        }
        if (frame->type == FrameType::Call) {
            std::string rest = forward_call(sender, frame->body, sock, host->flags, control);
            // A host that called is one that yields: its grace starts anew,
            // and the flag follows what the answer changed (a new phase).
            stopping = false;
            supervise();
            alive = write_bytes(sock, rest);
        } else if (frame->type == FrameType::Done) {
            result = read_done(frame->body);
            done = true;
        } else {
            alive = false;
        }
    }

    // The host ends with its run, whatever happened.
    end_host();
    platform::ProcessEnd host_end;
    if (done || ended) {
        // Tearing down a host's address space takes long: the run does not
        // wait for it.
        boost::asio::post(work_pools().lane(WorkKind::background), [pid] { platform::wait_exit(pid); });
    } else {
        host_end = platform::wait_exit(pid);
    }
    peak_rss = std::max(peak_rss, host->flags->peak_rss_seen.load());
    host->process.release();
    // What the host said before it died on its own is read to the end (it
    // has been reaped, so the end is there). A host that answered or was
    // ended leaves nothing to read: its pipe closes only once its address
    // space is torn down, which the run does not wait for.
    if (!done && !ended)
        while (errors_open && drain(errors, complaints)) {
        }
    if (report) {
        report->pid = pid;
        report->ended_by_agent = ended;
        report->ready_rss = host->flags->ready_rss.load();
        report->peak_rss = peak_rss;
        report->data_limit = host->flags->data_limit.load();
    }
    sender.reset();
    control.reset();
    if (done) return result;
    if (ended) return ScriptError{"interrupted", std::nullopt};
    // The host died on its own: an allocation the engine could not refuse
    // gracefully ends it at its memory limit.
    uint64_t crash = host->flags->crash_data.load();
    uint64_t limit = host->flags->data_limit.load();
    if (complaints.find("[unhandlable oom]") != std::string::npos ||
        (limit > 0 && crash > 0 && crash + kCollectorRoom >= limit))
        return ScriptError{kOutOfMemoryText, std::nullopt};
    std::string how = host_end.kind == platform::ProcessEnd::Kind::killed ? "signal " + std::to_string(host_end.value)
                                                                          : "exit status " + std::to_string(host_end.value);
    return ScriptError{"script engine: the script host ended unexpectedly (" + how + ")", std::nullopt};
}

}  // namespace mendrel::runner::host
