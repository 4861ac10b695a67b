#include "runner/engines/script/host/host_run.hpp"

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

// One run's script on a host taken from the pool, from its job to how the
// host ended: the run's stop mirrored into the host's flag, the script's
// calls answered, and the host's standard error kept.
class HostRun {
public:
    HostRun(std::unique_ptr<ReadyHost> host, RequestSender sender, std::shared_ptr<RunControl> control)
        : host_(std::move(host)),
          pid_(host_->process.pid()),
          cpu_clock_(platform::CpuClock::of_process(pid_)),
          sender_(std::move(sender)),
          control_(std::move(control)),
          errors_open_(static_cast<bool>(host_->errors)) {}

    void send_job(std::string_view script, std::string_view lines_text, std::string_view params_text) {
        std::string job;
        put_text(job, script);
        put_text(job, lines_text);
        job.append(params_text);
        alive_ = write_frame(host_->socket, FrameType::Job, job);
    }

    // Until the host is done, has ended or the link failed.
    void talk() {
        const platform::UniqueFd& sock = host_->socket;
        while (alive_ && !done_ && !ended_) {
            supervise();
            if (ended_) break;
            platform::FdWatch fds[2] = {platform::watch_of(sock), platform::watch_of(host_->errors)};
            const auto polled = platform::poll_fds(std::span(fds, errors_open_ ? 2 : 1), kSupervisePeriodMs);
            if (!polled.ok()) break;
            if (polled.value() == 0) continue;
            if (errors_open_ && fds[1].woke && !drain(host_->errors, complaints_)) errors_open_ = false;
            if (!fds[0].woke) continue;
            auto frame = read_frame(sock, kMaxHostFrame);
            if (!frame) {
                alive_ = false;
                break;
            }
            take_frame(*frame);
        }
    }

    // The host ends with its run, whatever happened; reaped here when it
    // died on its own, so that what it said is read to its end.
    void finish(HostRunReport* report) {
        end_host();
        if (done_ || ended_) {
            // Tearing down a host's address space takes long: the run does
            // not wait for it.
            boost::asio::post(work_pools().lane(WorkKind::background), [pid = pid_] { platform::wait_exit(pid); });
        } else {
            host_end_ = platform::wait_exit(pid_);
        }
        peak_rss_ = std::max(peak_rss_, host_->flags->peak_rss_seen.load());
        host_->process.release();
        // What the host said before it died on its own is read to the end
        // (it has been reaped, so the end is there). A host that answered or
        // was ended leaves nothing to read: its pipe closes only once its
        // address space is torn down, which the run does not wait for.
        if (!done_ && !ended_)
            while (errors_open_ && drain(host_->errors, complaints_)) {
            }
        if (report) {
            report->pid = pid_;
            report->ended_by_agent = ended_;
            report->ready_rss = host_->flags->ready_rss.load();
            report->peak_rss = peak_rss_;
            report->data_limit = host_->flags->data_limit.load();
        }
        sender_.reset();
        control_.reset();
    }

    // The script's result, or how the host ended without one.
    std::optional<ScriptError> outcome() const {
        if (done_) return result_;
        if (ended_) return ScriptError{"interrupted", std::nullopt};
        // The host died on its own: an allocation the engine could not
        // refuse gracefully ends it at its memory limit.
        const uint64_t crash = host_->flags->crash_data.load();
        const uint64_t limit = host_->flags->data_limit.load();
        if (complaints_.find("[unhandlable oom]") != std::string::npos ||
            (limit > 0 && crash > 0 && crash + kCollectorRoom >= limit))
            return ScriptError{kOutOfMemoryText, std::nullopt};
        std::string how = host_end_.kind == platform::ProcessEnd::Kind::killed
                              ? "signal " + std::to_string(host_end_.value)
                              : "exit status " + std::to_string(host_end_.value);
        return ScriptError{"script engine: the script host ended unexpectedly (" + how + ")", std::nullopt};
    }

private:
    void take_frame(const Frame& frame) {
        if (frame.type == FrameType::Call) {
            std::string rest = forward_call(sender_, frame.body, host_->socket, host_->flags, control_);
            // A host that called is one that yields: its grace starts anew,
            // and the flag follows what the answer changed (a new phase).
            stopping_ = false;
            supervise();
            alive_ = write_bytes(host_->socket, rest);
        } else if (frame.type == FrameType::Done) {
            result_ = read_done(frame.body);
            done_ = true;
        } else {
            alive_ = false;
        }
    }

    // Ends the host; its peak memory is read first (the process's own,
    // since its start as a host), while it can still be read.
    void end_host() {
        if (killed_) return;
        peak_rss_ = platform::process_peak_resident_bytes(pid_);
        platform::kill_process(pid_);
        killed_ = true;
    }

    // Mirrors the run's stop into the host's flag; ends a host that does
    // not stop within its grace (a native call that never reaches a check).
    void supervise() {
        const bool stop = deadline_interrupt(*control_);
        host_->flags->stop.store(stop ? 1 : 0);
        if (!stop) {
            stopping_ = false;
            return;
        }
        const auto now = steady_clock::now();
        const auto cpu = cpu_clock_ ? cpu_clock_->now() : std::chrono::nanoseconds{};
        if (!stopping_) {
            stopping_ = true;
            stop_since_ = now;
            cpu_at_stop_ = cpu;
            return;
        }
        if ((cpu_clock_ && cpu - cpu_at_stop_ >= kStopGraceCpu) || now - stop_since_ >= kStopGraceWall) {
            end_host();
            ended_ = true;
        }
    }

    std::unique_ptr<ReadyHost> host_;
    platform::Pid pid_;
    const std::optional<platform::CpuClock> cpu_clock_;
    RequestSender sender_;
    std::shared_ptr<RunControl> control_;

    std::optional<ScriptError> result_;
    bool alive_ = false;
    bool done_ = false;
    bool ended_ = false;
    // When the stop was first seen while `stopping_` (a flag rather than an
    // optional, which GCC 12 takes for read uninitialized).
    bool stopping_ = false;
    steady_clock::time_point stop_since_{};
    std::chrono::nanoseconds cpu_at_stop_{};
    uint64_t peak_rss_ = 0;
    bool killed_ = false;
    platform::ProcessEnd host_end_;
    // The host's standard error: the engine names a failed allocation there
    // before it ends the process. Read so the pipe never fills.
    bool errors_open_;
    std::string complaints_;
};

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
    HostRun run(std::move(host), std::move(sender), std::move(control));
    run.send_job(script, lines_text, params_text);
    run.talk();
    run.finish(report);
    return run.outcome();
}

}  // namespace mendrel::runner::host
