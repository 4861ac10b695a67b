#include "runner/surfaces/live/live_state.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/vocabulary/result/trace.hpp"

namespace mendrel::runner {

namespace {

uint64_t whole_ms_since(Clock::time_point from, Clock::time_point to) {
    if (to <= from) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Masked and cut, as every text a viewer sees.
MaskedText shown(const Secrets& secrets, std::string_view text) { return TextMasker::cut(secrets, text); }

}  // namespace

json::Json live_json_value(const Secrets& secrets, const json::Json& value) { return kept_json_value(secrets, value); }

std::shared_ptr<LiveState> LiveState::create(std::string test, RunKind kind, EngineKind engine,
                                             std::optional<Uuid> run_id) {
    return std::make_shared<LiveState>(std::move(test), kind, engine, run_id);
}

LiveState::LiveState(std::string test, RunKind kind, EngineKind engine, std::optional<Uuid> run_id)
    : engine_(engine), test_(std::move(test)), run_id_(run_id), kind_(kind) {}

void LiveState::start_run(const Uuid& run_id, std::chrono::system_clock::time_point started_at,
                          const Secrets& secrets) {
    {
        std::lock_guard lock(mutex_);
        if (!run_id_) run_id_ = run_id;
        started_at_ = started_at;
        started_ = Clock::now();
        secrets_ = secrets;
    }
    wake_views();
}

void LiveState::attach(std::optional<SessionHandle> target) {
    std::optional<SessionHandle> previous;
    std::lock_guard lock(mutex_);
    previous = std::exchange(target_, std::move(target));
}

void LiveState::begin_action(const std::string& op, const std::optional<json::Json>& selector,
                             const std::optional<json::Json>& arg, std::optional<uint32_t> line) {
    OpenAction action{op, selector, arg, line, Clock::now()};
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
}

void LiveState::end_action(bool changed) {
    {
        std::lock_guard lock(mutex_);
        action_.reset();
    }
    if (changed) wake_views();
}

void LiveState::set_steps(std::span<const Step> steps, std::optional<Clock::time_point> open) {
    const Secrets masks = secrets();
    const size_t n = steps.size();
    const size_t skip = n > kLiveStepsKept ? n - kLiveStepsKept : 0;
    std::vector<LiveStep> kept;
    kept.reserve(n - skip);
    for (size_t i = skip; i < n; ++i) {
        LiveStep step;
        // Step names come from the script and may carry a secret.
        step.name = shown(masks, steps[i].name);
        step.duration_ms = steps[i].duration_ms;
        if (!(i == n - 1 && open)) step.result = steps[i].result;
        kept.push_back(std::move(step));
    }
    std::lock_guard lock(mutex_);
    steps_ = std::move(kept);
    steps_more_ = static_cast<uint32_t>(skip);
    step_started_ = open;
}

void LiveState::append_output(std::string_view text) {
    // Line by line, each cut and masked across its cut; only the lines the
    // view keeps are masked, so a huge print costs what the view keeps of it.
    std::vector<std::pair<size_t, size_t>> lines;
    for (size_t from = 0;;) {
        const size_t lf = text.find('\n', from);
        lines.emplace_back(from, lf == std::string::npos ? text.size() : lf);
        if (lf == std::string::npos) break;
        from = lf + 1;
    }
    const size_t first_kept = lines.size() > kLiveOutputKept ? lines.size() - kLiveOutputKept : 0;
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < lines.size(); ++i) {
        output_.push_back(i < first_kept ? MaskedText()
                                         : TextMasker::cut_part(secrets_, text, lines[i].first, lines[i].second));
        if (output_.size() > kLiveOutputKept) {
            output_.pop_front();
            ++output_dropped_;
        }
    }
}

void LiveState::finish(RunOutcome result, const std::optional<std::string>& message) {
    std::optional<SessionHandle> released;
    {
        std::lock_guard lock(mutex_);
        LiveEnded end{result, std::nullopt};
        if (message) end.message = shown(secrets_, *message);
        ended_ = std::move(end);
        action_.reset();
        step_started_.reset();
        released = std::exchange(target_, std::nullopt);
    }
    wake_views();
}

bool LiveState::is_started() const {
    std::lock_guard lock(mutex_);
    return started_.has_value();
}

bool LiveState::is_ended() const {
    std::lock_guard lock(mutex_);
    return ended_.has_value();
}

bool LiveState::has_target() const {
    std::lock_guard lock(mutex_);
    return target_.has_value();
}

std::optional<SessionHandle> LiveState::target() const {
    std::lock_guard lock(mutex_);
    return target_;
}

void LiveState::set_location(std::string title) {
    std::lock_guard lock(mutex_);
    location_ = std::move(title);
}

Secrets LiveState::secrets() const {
    std::lock_guard lock(mutex_);
    return secrets_;
}

boost::asio::awaitable<void> LiveState::wait_started() const {
    // The version is read before the check: a start between the check and
    // the wait has moved it on, and the wait returns at once.
    for (;;) {
        const uint64_t seen = changes_.version();
        if (is_started()) co_return;
        co_await changes_.changed(seen);
    }
}

void LiveState::wake_views() { changes_.set(changes_.version()); }

std::optional<LiveStateRecord> LiveState::snapshot() const {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (!started_) return std::nullopt;
    LiveStateRecord r;
    r.steps = steps_;
    if (!r.steps.empty() && step_started_) r.steps.back().duration_ms = whole_ms_since(*step_started_, now);
    if (action_) {
        LiveAction a;
        a.op = shown(secrets_, action_->op);
        a.line = action_->line;
        if (action_->selector) a.selector = live_json_value(secrets_, *action_->selector);
        if (action_->arg) a.arg = live_json_value(secrets_, *action_->arg);
        a.since_ms = whole_ms_since(*started_, action_->since);
        r.action = std::move(a);
    }
    r.run_id = run_id_.value_or(Uuid{});
    // The label is a run's text too (a session's is its start address).
    r.test = shown(secrets_, test_);
    r.kind = kind_;
    r.engine = engine_;
    r.started_at = started_at_;
    r.steps_more = steps_more_;
    r.output_dropped = output_dropped_;
    r.output.assign(output_.begin(), output_.end());
    if (location_) r.location = shown(secrets_, *location_);
    r.ended = ended_;
    return r;
}

std::optional<std::string> LiveState::busy_note() const {
    std::lock_guard lock(mutex_);
    if (!target_ || !target_->desktop) return std::nullopt;
    const auto status = target_->desktop->worker().status();
    if (!status || status->op == "frame") return std::nullopt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(status->waiting).count();
    return fmt::format("the desktop is busy in {} for {} s", status->op, seconds);
}

}  // namespace mendrel::runner
