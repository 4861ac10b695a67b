/*
 * Opens what a run acts on, closes it, and folds what the ending showed into the run's result. The
 * engine's kind picks the browser or the desktop path. Each path races its opening against a time
 * limit, and on failure writes outcome, message and duration before it returns nothing, so the
 * caller already has a finished result. After the close, the same session object is asked for kept
 * downloads or interruptions, so it has to outlive its own close. The desktop state read at
 * opening travels through the caller to that last stage.
 */
#include "runner/orchestration/run_session.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/locked.hpp"
#include "desktop/answer_words.hpp"
#include "runner/surfaces/desktop/desktop_state.hpp"
#include "runner/orchestration/browser_end.hpp"
#include "runner/orchestration/browser_setup.hpp"
#include "runner/engines/proxy/allowed_hosts.hpp"
#include "runner/vocabulary/result/run_helpers.hpp"
#include "runner/operations/run_context/run_record.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

uint64_t ms_since(Clock::time_point start) { return whole_ms(Clock::now() - start); }

// Touches these three fields only. The duration counts from the run's start, not from the start of
// the opening, so whatever came before is included.
void fail_open(RunResult& result, Clock::time_point run_started, RunOutcome outcome, std::string message) {
    result.result = outcome;
    result.message = std::move(message);
    result.duration_ms = ms_since(run_started);
}

asio::awaitable<std::optional<RunSession>> open_browser_session(const ContextBrowser& browser,
                                                                const PreparedTest& test, const RunOptions& options,
                                                                const Secrets& secrets,
                                                                std::shared_ptr<RunControl> control,
                                                                Clock::time_point run_started, RunResult& result) {
    // std::get throws when the target is of the other kind. open_run_session chooses by the engine
    // alone, so engine and test have to match before the call.
    const auto& settings = std::get<documents::Browser>(test.target);
    ContextOpenOptions o;
    o.allow_hosts =
        std::make_shared<const std::vector<std::string>>(normalize_host_list(settings.start_url, settings.allow_hosts));
    // Without one of these three reasons capture_start stays unset. The run's start is the origin,
    // the same one the step offsets are compared against.
    if (options.full_evidence || test.always_capture || test.evidence != documents::EvidenceMode::off)
        o.capture_start = run_started;
    o.settings = resolve_browser_settings(settings, test.secrets);
    o.permissions = settings.permissions;
    o.keep = options.downloads_dir;
    o.run_control = control;
    o.bounds = ContextBounds{test.bounds.max_pages, test.bounds.max_downloads, test.bounds.max_download_bytes,
                             test.bounds.max_download_total};
    o.secrets = secrets;

    // The timer's win cancels the open where it stands, and the open's own
    // clean-up disposes what it had made.
    std::variant<std::unique_ptr<BrowserContext>, std::monostate, std::string> raced;
    const Clock::time_point open_until = std::min(control->deadline(), control->bounded(kContextOpenLimit));
    try {
        // A browser that ends or is found not answering meanwhile (by the
        // run's watcher, which is on from the run's start) ends the open at
        // once: its commands would be answered by no one.
        raced = co_await (open_browser_context(browser, std::move(o)) || Clock::sleep_until(open_until) ||
                          browser_lost(browser.life));
    } catch (const std::exception& e) {
        fail_open(result, run_started, RunOutcome::Error, fmt::format("browser: {}", e.what()));
        co_return std::nullopt;
    }
    // The race has three outcomes: the context at index 0, the timer at 1, and at 2 the text that
    // says how the browser was lost. Only the last is a string, so it can be looked up by type.
    if (auto* how = std::get_if<std::string>(&raced)) {
        fail_open(result, run_started, RunOutcome::Error, fmt::format("browser: {}", *how));
        co_return std::nullopt;
    }
    // One timer stands for two limits, and the clock tells which of them ended it. With 60 s of
    // the run left, the 15 s open limit fires first and the result is Error; with 10 s left, the
    // deadline fires and the result is Failed with the run's timeout text.
    if (raced.index() == 1) {
        // Cut by the run's end rather than by its own limit: the run timed out.
        if (Clock::now() >= control->deadline()) {
            fail_open(result, run_started, RunOutcome::Failed, control->timeout_text());
            co_return std::nullopt;
        }
        fail_open(result, run_started, RunOutcome::Error, "browser: opening a page timed out");
        co_return std::nullopt;
    }
    RunSession session;
    session.context = std::move(std::get<0>(raced));
    // RunSession holds a unique_ptr and can't be copied; returning the local by its name moves it
    // into the optional.
    co_return session;
}

using StartResult = StepResult<std::shared_ptr<DesktopSteps>>;

// The state of one application start that the run may give up on.
struct StartSlot {
    // Set by the waiting side at the deadline and read by start_task once the starter has
    // returned. Both hold the slot through a shared_ptr, as either may finish last.
    Locked<bool> abandoned;
};

// Runs the start to its end even when the run gave up on it, so that an
// application it started then is closed again through the seam.
asio::awaitable<void> start_task(DesktopAppStarter starter, DesktopAppStart start, std::shared_ptr<StartSlot> slot,
                                 OneShot<StartResult>::Sender reply) {
    StartResult started = StepError::error("desktop: the application start broke off");
    try {
        started = co_await starter(std::move(start));
    } catch (const std::exception& e) {
        started = StepError::error(fmt::format("desktop: {}", e.what()));
    }
    // Nobody waits for an answer any more, so the text close() may return is dropped. A failed
    // start or a null session leaves nothing to close.
    if (slot->abandoned.get()) {
        if (started.ok() && started.value()) co_await started.value()->close();
        co_return;
    }
    reply.send(std::move(started));
}

asio::awaitable<std::optional<RunSession>> open_desktop_session(const DesktopEngine& engine, const PreparedTest& test,
                                                                const RunOptions& options, const Secrets& secrets,
                                                                std::shared_ptr<RunControl> control,
                                                                Clock::time_point run_started, RunResult& result,
                                                                std::optional<desktop::DesktopNow>& desktop_at_start) {
    const auto& target = std::get<documents::Desktop>(test.target);
    // Asked before anything is started: a worker that gives no answer ends the opening here as
    // Error, with no application to close.
    auto now = co_await query_desktop_now(*engine.worker);
    if (!now.ok()) {
        fail_open(result, run_started, RunOutcome::Error, outcome_message_or_aborted(now.error()));
        co_return std::nullopt;
    }
    // Stored before the start, so the caller has it even when the start then fails.
    desktop_at_start = now.value();

    DesktopAppStart start;
    start.worker = engine.worker;
    start.app = target.app;
    start.args = target.args;
    start.label = fmt::format("test {}", test.name);
    start.hosts = target.allow_hosts;
    start.hosts.insert(start.hosts.end(), options.extra_allow_hosts.begin(), options.extra_allow_hosts.end());
    start.proxy = options.proxy.clone();
    start.control = control;
    start.line_mask = worker_line_mask(secrets);
    // The start has no limit of its own, unlike the browser's open: it may use all the time the
    // run has left.
    const Clock::time_point deadline = control->deadline();

    auto raced = co_await start_desktop_app_until(engine, std::move(start), deadline);
    // The outer optional speaks of the deadline only, and running out of time is Failed. The
    // start's own errors sit in the inner StepResult and are told apart below.
    if (!raced) {
        fail_open(result, run_started, RunOutcome::Failed,
                  fmt::format("start: {} did not open within the run's timeout", target.app));
        co_return std::nullopt;
    }
    StartResult started = std::move(*raced);
    if (!started.ok()) {
        const StepError& e = started.error();
        fail_open(result, run_started, e.kind == StepError::Kind::Fail ? RunOutcome::Failed : RunOutcome::Error,
                  fmt::format("start: {}", outcome_message_or_aborted(e)));
        co_return std::nullopt;
    }
    RunSession session;
    session.desktop = std::move(started).value();
    co_return session;
}

}  // namespace

asio::awaitable<std::optional<StartResult>> start_desktop_app_until(const DesktopEngine& engine,
                                                                     DesktopAppStart start,
                                                                     Clock::time_point deadline) {
    // Returned as a step error inside the optional, so that callers don't take it for a passed
    // deadline.
    if (!engine.start_app)
        co_return StartResult(StepError::error("desktop: this runner cannot start desktop applications"));
    auto slot = std::make_shared<StartSlot>();
    auto reply = OneShot<StartResult>::make();
    auto ex = co_await asio::this_coro::executor;
    // Spawned on its own instead of being awaited in the race, because the race cancels its loser
    // and a cancelled start could not close what it had launched. The task may outlive this call,
    // so it takes its arguments by value.
    asio::co_spawn(ex, start_task(engine.start_app, std::move(start), slot, std::move(reply.first)), asio::detached);
    auto raced = co_await (reply.second.receive() || Clock::sleep_until(deadline));
    if (raced.index() == 1) {
        // The flag goes up before the channel is looked at. In the other order, a start that ended
        // between the two steps would send a session that is never read and so never closed.
        slot->abandoned.set(true);
        // A start that answered at the same moment is closed here.
        if (auto late = reply.second.try_receive(); late && late->ok() && late->value())
            asio::co_spawn(ex, [](std::shared_ptr<DesktopSteps> s) -> asio::awaitable<void> {
                // The session comes in as a parameter, which the coroutine's frame keeps. A
                // capture would die with the temporary lambda while the close is still suspended.
                co_await s->close();
            }(late->value()), asio::detached);
        co_return std::nullopt;
    }
    auto& got = std::get<0>(raced);
    // An empty answer becomes a step error too, which keeps the empty optional for the deadline
    // alone.
    co_return got ? std::move(*got) : StartResult(StepError::error("desktop: the application start broke off"));
}

// The page is looked up at the time of the call, so a surface taken earlier does not follow a
// later change of page. The context is handed out as a plain pointer and the session has to
// outlive it. With neither member set, the result is a browser surface with null pointers.
Surface RunSession::surface() const {
    if (desktop) return Surface{Surface::Desktop{desktop}};
    return Surface{Surface::Browser{context ? context->current_page() : nullptr, context.get()}};
}

// The shared pointers are held in this frame while the inner coroutines work on plain references
// to what they own. The engine, secrets, result and desktop_at_start are references here as well,
// and the caller must keep them alive until the opening ends.
asio::awaitable<std::optional<RunSession>> open_run_session(const RunEngine& engine,
                                                            std::shared_ptr<const PreparedTest> test,
                                                            std::shared_ptr<const RunOptions> options,
                                                            const Secrets& secrets,
                                                            std::shared_ptr<RunControl> control,
                                                            Clock::time_point run_started, RunResult& result,
                                                            std::optional<desktop::DesktopNow>& desktop_at_start) {
    if (const auto* browser = engine.browser())
        co_return co_await open_browser_session(*browser, *test, *options, secrets, std::move(control), run_started,
                                                result);
    // The engine's variant has two kinds, so desktop() is not null once browser() was. Only this
    // path fills desktop_at_start.
    co_return co_await open_desktop_session(*engine.desktop(), *test, *options, secrets, std::move(control), run_started,
                                            result, desktop_at_start);
}

asio::awaitable<std::optional<std::string>> close_run_session(RunSession& session, Clock::time_point until) {
    // Only the desktop's close can report a failure text; the browser's path returns none, and
    // `until` bounds that path alone.
    if (session.desktop) co_return co_await session.desktop->close();
    if (session.context) co_await session.context->close(kCloseCommandLimit, until);
    co_return std::nullopt;
}

void apply_session_end(RunResult& result, const RunSession& session, const std::optional<std::string>& close_failure,
                       const std::optional<desktop::DesktopNow>& desktop_at_start, Clock::time_point run_started) {
    // Listed before the close failure is looked at, so the downloads are in the result even when
    // the early return below is taken.
    if (session.context) list_kept_downloads(result, session.context->kept_downloads(), run_started);
    if (close_failure) {
        // The close failure leads and the run's own message is kept behind it: "A" over "B" gives
        // "A (the run: B)". It makes even a passed run an Error.
        result.message = result.message ? fmt::format("{} (the run: {})", *close_failure, *result.message)
                                        : *close_failure;
        result.result = RunOutcome::Error;
        result.duration_ms = ms_since(run_started);
        return;
    }
    if (session.desktop && desktop_at_start)
        apply_desktop_interruptions(result, session.desktop->interruptions(), *desktop_at_start);
}

// The loop does not stop at the first match, so the last fitting step wins, which relies on the
// steps being in order of their start. With steps at 0, 400 and 900 ms, a file begun at 650 ms
// gets index 1. When no step had begun by then, the record names none.
void list_kept_downloads(RunResult& result, const std::vector<KeptFile>& kept, Clock::time_point run_started) {
    for (const auto& file : kept) {
        KeptDownloadRecord record{file.name, file.size, std::nullopt};
        // The step it began in: the last one begun by then.
        const uint64_t at = file.began > run_started ? whole_ms(file.began - run_started) : 0;
        // A step listed as never reached began at no time.
        for (size_t i = 0; i < result.steps.size(); ++i)
            if (result.steps[i].result != StepOutcome::NotRun && result.steps[i].offset_ms <= at) record.step = i;
        result.downloads.push_back(std::move(record));
    }
}

void apply_desktop_interruptions(RunResult& result, const std::vector<desktop::Interruption>& interruptions,
                                 const desktop::DesktopNow& at_start) {
    // Read once, before the outcome may change below. Interruptions leave a passed run passed and
    // only add to its output; any other outcome becomes Error, with the report put before the
    // run's message.
    const bool passed = result.result == RunOutcome::Passed;
    if (!passed)
        append_output_line(result, fmt::format("desktop: session {} ({}), {}\u00d7{} at {} %", at_start.session,
                                               at_start.user, at_start.screen.width, at_start.screen.height,
                                               at_start.screen.scale));
    // The summary line is already written at this point, so a run that did not pass has it even
    // without interruptions.
    if (interruptions.empty()) return;
    std::string report;
    for (const auto& i : interruptions) {
        if (!report.empty()) report += "; ";
        report += describe_interruption(i, result);
    }
    report = "desktop: " + report;
    if (!passed) {
        result.result = RunOutcome::Error;
        result.message = result.message ? fmt::format("{} (the run: {})", report, *result.message) : report;
    } else {
        append_output_line(result, report);
    }
}

std::string describe_interruption(const desktop::Interruption& interruption, const RunResult& result) {
    const int64_t started_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(result.started_at.time_since_epoch()).count();
    // Both times count from the epoch of the system's clock. A run started at 1,000,000 ms and an
    // interruption at 1,000,650 give 650; with steps at 0, 400 and 900 ms, the backward search
    // passes over the third and names the second.
    const int64_t offset = interruption.at_ms - started_ms;
    std::string where = "during the run";
    for (auto it = result.steps.rbegin(); it != result.steps.rend(); ++it) {
        if (it->result == StepOutcome::NotRun) continue;
        // The sign is tested before the cast: a negative offset would turn into a huge unsigned
        // number and match the last step. An interruption from before the run's start therefore
        // stays "during the run".
        if (offset >= 0 && it->offset_ms <= static_cast<uint64_t>(offset)) {
            where = fmt::format("during step {}", it->name);
            break;
        }
    }
    return fmt::format("{} {}", desktop::interrupt_text(interruption.what), where);
}

void append_output_line(RunResult& result, const std::string& text) {
    if (!result.output) result.output.emplace();
    std::string& out = *result.output;
    // Closes an unfinished last line first, so the text starts on its own: "ab" plus "x" becomes
    // "ab\nx\n". The emptiness test has to come first, as back() on an empty string is undefined.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += text;
    out += '\n';
}

}  // namespace mendrel::runner
