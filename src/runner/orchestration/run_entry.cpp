#include "runner/orchestration/run_entry.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/heavy_pool.hpp"
#include "core/log.hpp"
#include "core/off_runtime.hpp"
#include "core/task.hpp"
#include "platform/path.hpp"
#include "runner/orchestration/browser_end.hpp"
#include "runner/surfaces/live/live_state.hpp"
#include "runner/vocabulary/result/run_helpers.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/engines/script/check/checker.hpp"
#include "runner/operations/run_context/run_secrets.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace std::chrono_literals;

RunBounds run_bounds(RunKind kind) {
    switch (kind) {
        case RunKind::monitor:
        case RunKind::manual:
        case RunKind::session: return documents::kServiceRunBounds;
        case RunKind::trial: return documents::kLocalRunBounds;
        case RunKind::case_run: break;
    }
    return {};
}

RunBounds local_run_bounds() { return documents::kLocalRunBounds; }

RunOptions local_run_options(const std::optional<platform::Path>& output_dir,
                             std::optional<std::string> stop_after_step, ProxySettings proxy) {
    RunOptions o;
    o.stop_after_step = std::move(stop_after_step);
    o.proxy = std::move(proxy);
    if (output_dir) {
        o.downloads_dir = *output_dir / "downloads";
        o.full_evidence = true;
        o.force_trace = true;
    }
    return o;
}

namespace {

// The result a run starts from: its id, its start on both clocks.
RunResult begun_result(const PreparedTest& test, const RunOptions& options, const Uuid& run_id,
                       std::chrono::system_clock::time_point started_at) {
    RunResult result = RunResult::start(test, std::string());
    result.run_id = run_id;
    result.started_at = started_at;
    result.skipped_since_last = options.skipped_since_last;
    return result;
}

// Why the run does not start at all: its script's findings (the check
// comes before everything else; done already when the test was prepared
// with its lists), or a cancel that came before the start.
std::optional<std::string> refused_before_start(const PreparedTest& test, const RunOptions& options) {
    std::vector<std::string> findings;
    if (!test.script_checked) findings = check_script(test.script, test.is_desktop());
    if (!findings.empty()) {
        std::string joined;
        for (const auto& f : findings) {
            if (!joined.empty()) joined += "; ";
            joined += f;
        }
        return "script check: " + joined;
    }
    if (options.cancel && options.cancel->is_cancelled()) return fmt::format("{} before it started", "cancelled");
    return std::nullopt;
}

// The browser's questions the run's set-up asks, where the caller gave none.
void fill_browser_services(RunSetupServices& services, const RunEngine& engine) {
    const ContextBrowser* browser = engine.browser();
    if (!browser) return;
    if (!services.browser_not_answering)
        services.browser_not_answering = [asked = *browser](Clock::time_point bound) {
            return found_not_answering(asked, bound);
        };
    if (!services.browser_life) services.browser_life = browser->life;
}

}  // namespace

asio::awaitable<RunResult> run_test(RunEngine engine, std::shared_ptr<const PreparedTest> test,
                                    std::shared_ptr<const RunOptions> options, Secrets secrets,
                                    RunSetupServices services) {
    const auto started_at = Clock::system_now();
    const Clock::time_point run_started = Clock::now();
    const Uuid run_id = Uuid::v7();
    RunResult result = begun_result(*test, *options, run_id, started_at);

    // The live view learns of the run first.
    LiveState* live = options->live.get();
    if (live) live->start_run(run_id, started_at, secrets);

    if (auto refusal = refused_before_start(*test, *options)) {
        result.message = std::move(*refusal);
        co_return result;
    }

    // The run budget and the cancellation watcher, which ends with the run.
    auto control = RunControl::make(std::min(test->timeout, test->bounds.timeout));
    std::optional<TaskHandle> watcher;
    if (options->cancel)
        watcher = spawn_task(co_await asio::this_coro::executor, watch_cancellation(options->cancel, control));
    struct AbortWatcher {
        std::optional<TaskHandle>& task;
        ~AbortWatcher() { abort_task_if_any(task); }
    } abort_watcher{watcher};

    // The browser's end ends the run at once, whatever it waits for; a
    // browser that stops answering while the run is on it is found by the
    // run's own watcher, so that the run ends then, not at its end.
    const RunBrowserWatch browser_watch = co_await watch_run_browser(engine.browser(), control);

    if (test->is_desktop() != (engine.desktop() != nullptr)) {
        result.message = "runner: the test's target does not match the engine";
        co_return result;
    }

    std::optional<desktop::DesktopNow> desktop_at_start;
    auto session =
        co_await open_run_session(engine, test, options, secrets, control, run_started, result, desktop_at_start);
    if (!session) {
        co_await name_browser_failure(engine.browser(), result, control->end_bound());
        co_return result;
    }

    // The run, then the session's end.
    const Surface surface = session->surface();
    if (live) live->attach(SessionHandle::clone(surface));
    fill_browser_services(services, engine);
    result = co_await run_setup(std::move(result), run_started, surface, control, test, options, secrets, true,
                                std::move(services));
    if (live) live->attach(std::nullopt);
    co_await name_browser_failure(engine.browser(), result, control->end_bound());
    const auto close_started = Clock::now();
    auto close_failure = co_await close_run_session(*session, control->end_bound());
    log::event(log::Level::debug, "mdr_runner::open", "run session closed",
               {log::display("ms", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - close_started)
                                       .count())});
    apply_session_end(result, *session, close_failure, desktop_at_start, run_started);
    // The watcher ends with the run (AbortWatcher); the session goes now.
    co_return result;
}

asio::awaitable<MaskedResult> run_test_entry(RunEngine engine, std::shared_ptr<const PreparedTest> test,
                                          std::shared_ptr<const RunOptions> options, RunSetupServices services) {
    // The run's one table of its secrets' forms, shared by every phase:
    // made on the heavy lane, as a table of many long values takes a while
    // that a runtime thread owes the other runs.
    const Secrets secrets = co_await off_runtime(heavy_pool(), [&test] { return test_secrets(*test); });
    RunResult result = co_await run_test(std::move(engine), test, options, secrets, std::move(services));
    // What the session's end and the browser's naming wrote after the run's
    // own masking is masked too: nothing the result says escapes it.
    MaskedResult masked = ResultMasker::mask(std::move(result), secrets);
    if (LiveState* live = options->live.get()) {
        live->set_steps(std::span<const Step>(masked->steps.data(), masked->steps.size()), std::nullopt);
        live->finish(masked->result, masked->message);
    }
    co_return masked;
}

}  // namespace mendrel::runner
