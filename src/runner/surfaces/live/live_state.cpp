/*
 * Keeps one run's live account behind a single lock: the run's side writes through the setters,
 * and view loops copy a whole record out with `snapshot`. Step names, printed lines and the end
 * message are masked as they come in, while the test label, the action and the location are stored
 * raw and masked in `snapshot`. The masks arrive with `start_run`, so it has to come before the
 * calls that mask on entry. Views sleep on the version of `changes_`, which moves after the lock
 * is released.
 */
#include "runner/surfaces/live/live_state.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/vocabulary/result/trace.hpp"

namespace mendrel::runner {

namespace {

uint64_t whole_ms_since(Clock::time_point from, Clock::time_point to) {
    // `snapshot` reads its time before it takes the lock, so a step may have started later than
    // that; without this check the negative difference would turn into a huge unsigned number.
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

// `engine_` is const and set here, which is why it is read without the lock.
LiveState::LiveState(std::string test, RunKind kind, EngineKind engine, std::optional<Uuid> run_id)
    : engine_(engine) {
    fields_.with([&](Fields& f) {
        f.test = std::move(test);
        f.run_id = run_id;
        f.kind = kind;
    });
}

void LiveState::start_run(const Uuid& run_id, std::chrono::system_clock::time_point started_at,
                          const Secrets& secrets) {
    const Clock::time_point now = Clock::now();
    fields_.with([&](Fields& f) {
        if (!f.run_id) f.run_id = run_id;
        f.started_at = started_at;
        // Set under the same lock as the secrets: `snapshot` gives no record until this has a
        // value, so none is made without the run's masks.
        f.started = now;
        f.secrets = secrets;
    });
    wake_views();
}

void LiveState::attach(std::optional<SessionHandle> target) {
    // The handle let go of is dropped after the unlock.
    std::optional<SessionHandle> previous =
        fields_.with([&](Fields& f) { return std::exchange(f.target, std::move(target)); });
}

void LiveState::begin_action(const std::string& op, const std::optional<json::Json>& selector,
                             const std::optional<json::Json>& arg, std::optional<uint32_t> line) {
    // Copied before the lock is taken, to keep the lock short.
    OpenAction action{op, selector, arg, line, Clock::now()};
    fields_.with([&](Fields& f) { f.action = std::move(action); });
}

void LiveState::end_action(bool changed) {
    // Without `changed` the action still goes away, but views see that only when they next look.
    fields_.with([](Fields& f) { f.action.reset(); });
    if (changed) wake_views();
}

void LiveState::set_steps(std::span<const Step> steps, std::optional<Clock::time_point> open) {
    // The masks are copied out first, so that up to 64 names are masked without holding the lock.
    const Secrets masks = secrets();
    const size_t n = steps.size();
    // With 70 steps, 6 are skipped and those at index 6 to 69 are kept; `steps_more` then says 6.
    const size_t skip = n > kLiveStepsKept ? n - kLiveStepsKept : 0;
    std::vector<LiveStep> kept;
    kept.reserve(n - skip);
    for (size_t i = skip; i < n; ++i) {
        LiveStep step;
        // Step names come from the script and may carry a secret.
        step.name = shown(masks, steps[i].name);
        step.duration_ms = steps[i].duration_ms;
        // The open step is the last one; its result is left out because it is not decided yet.
        if (!(i == n - 1 && open)) step.result = steps[i].result;
        kept.push_back(std::move(step));
    }
    // Replaced together, as `snapshot` takes the last kept step for the one that `step_started`
    // belongs to.
    fields_.with([&](Fields& f) {
        f.steps = std::move(kept);
        f.steps_more = static_cast<uint32_t>(skip);
        f.step_started = open;
    });
}

void LiveState::append_output(std::string_view text) {
    // Line by line, each cut and masked across its cut; only the lines the
    // view keeps are masked, so a huge print costs what the view keeps of it.
    std::vector<std::pair<size_t, size_t>> lines;
    // A text that ends in a newline gives an empty last line: "a\n" becomes "a" and "".
    for (size_t from = 0;;) {
        const size_t lf = text.find('\n', from);
        lines.emplace_back(from, lf == std::string::npos ? text.size() : lf);
        if (lf == std::string::npos) break;
        from = lf + 1;
    }
    const size_t first_kept = lines.size() > kLiveOutputKept ? lines.size() - kLiveOutputKept : 0;
    fields_.with([&](Fields& f) {
        // Lines that won't stay still pass through as empty texts, so they push out older ones and
        // are counted: 120 lines on an empty list mask the last 50 and add 70 to `output_dropped`.
        for (size_t i = 0; i < lines.size(); ++i) {
            f.output.push_back(i < first_kept ? MaskedText()
                                              : TextMasker::cut_part(f.secrets, text, lines[i].first, lines[i].second));
            if (f.output.size() > kLiveOutputKept) {
                f.output.pop_front();
                ++f.output_dropped;
            }
        }
    });
}

void LiveState::finish(RunOutcome result, const std::optional<std::string>& message) {
    // The handle let go of is dropped after the unlock.
    std::optional<SessionHandle> released = fields_.with([&](Fields& f) {
        LiveEnded end{result, std::nullopt};
        if (message) end.message = shown(f.secrets, *message);
        f.ended = std::move(end);
        f.action.reset();
        // Stops the clock of a step still open: later snapshots show its stored duration instead
        // of a growing one.
        f.step_started.reset();
        return std::exchange(f.target, std::nullopt);
    });
    wake_views();
}

bool LiveState::is_started() const {
    return fields_.with([](const Fields& f) { return f.started.has_value(); });
}

bool LiveState::is_ended() const {
    return fields_.with([](const Fields& f) { return f.ended.has_value(); });
}

bool LiveState::has_target() const {
    return fields_.with([](const Fields& f) { return f.target.has_value(); });
}

// Gives a copy, whose shared pointers keep the session's objects alive even if the run detaches
// meanwhile.
std::optional<SessionHandle> LiveState::target() const {
    return fields_.with([](const Fields& f) { return f.target; });
}

void LiveState::set_location(std::string title) {
    fields_.with([&](Fields& f) { f.location = std::move(title); });
}

Secrets LiveState::secrets() const {
    return fields_.with([](const Fields& f) { return f.secrets; });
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

// Views compare versions, not the value, so any value written here wakes them.
void LiveState::wake_views() { changes_.set(changes_.version()); }

std::optional<LiveStateRecord> LiveState::snapshot() const {
    const auto now = Clock::now();
    return fields_.with([&](const Fields& f) -> std::optional<LiveStateRecord> {
        if (!f.started) return std::nullopt;
        LiveStateRecord r;
        r.steps = f.steps;
        // The running step's time is worked out per snapshot, so it grows without the run writing
        // anything.
        if (!r.steps.empty() && f.step_started) r.steps.back().duration_ms = whole_ms_since(*f.step_started, now);
        if (f.action) {
            LiveAction a;
            a.op = shown(f.secrets, f.action->op);
            a.line = f.action->line;
            if (f.action->selector) a.selector = live_json_value(f.secrets, *f.action->selector);
            if (f.action->arg) a.arg = live_json_value(f.secrets, *f.action->arg);
            a.since_ms = whole_ms_since(*f.started, f.action->since);
            r.action = std::move(a);
        }
        r.run_id = f.run_id.value_or(Uuid{});
        // The label is a run's text too (a session's is its start address).
        r.test = shown(f.secrets, f.test);
        r.kind = f.kind;
        r.engine = engine_;
        r.started_at = f.started_at;
        r.steps_more = f.steps_more;
        r.output_dropped = f.output_dropped;
        r.output.assign(f.output.begin(), f.output.end());
        if (f.location) r.location = shown(f.secrets, *f.location);
        r.ended = f.ended;
        return r;
    });
}

std::optional<std::string> LiveState::busy_note() const {
    // The worker is asked outside the state's lock: it keeps its own.
    const std::optional<SessionHandle> at = target();
    if (!at || !at->desktop) return std::nullopt;
    const auto status = at->desktop->worker().status();
    // A pending "frame" request is no other work that holds the picture up, so it gives no note.
    if (!status || status->op == "frame") return std::nullopt;
    // Whole seconds, cut off: 2.9 s of waiting reads "2 s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(status->waiting).count();
    return fmt::format("the desktop is busy in {} for {} s", status->op, seconds);
}

}  // namespace mendrel::runner
