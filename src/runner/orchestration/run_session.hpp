#pragma once
// The session one run acts on: a fresh browser context with its first page,
// or the test's application on the desktop of the desktop worker. Opened
// before the script runs, ended after it, with the close failure and the
// desktop's interruption report folded into the result.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/worker_records.hpp"
#include "runner/engines/browser/browser.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/operations/run_context/run_context.hpp"

namespace mendrel::runner {

// The desktop engine of a run: the worker's link and the seam that starts
// the test's application through it.
struct DesktopEngine {
    std::shared_ptr<WorkerLink> worker;
    DesktopAppStarter start_app;
};

// What a run is given to run on: the launched browser or the desktop
// worker.
struct RunEngine {
    std::variant<ContextBrowser, DesktopEngine> kind;

    static RunEngine browser(const BrowserProcess& process) { return RunEngine{ContextBrowser::of(process)}; }
    static RunEngine desktop(DesktopEngine engine) { return RunEngine{std::move(engine)}; }

    const ContextBrowser* browser() const { return std::get_if<ContextBrowser>(&kind); }
    const DesktopEngine* desktop() const { return std::get_if<DesktopEngine>(&kind); }
};

// How long a browser context has to open, and never past the run's
// deadline: a page up after it could not serve the run.
inline constexpr Clock::duration kContextOpenLimit = std::chrono::seconds(15);

// One run's session: the browser context it owns, or its desktop session.
struct RunSession {
    std::unique_ptr<BrowserContext> context;
    std::shared_ptr<DesktopSteps> desktop;

    // The surface of the session: the context's current page, or the
    // desktop.
    Surface surface() const;
};

// Opens the session, masking with `secrets` (the run's table). On failure
// the result's message, outcome and duration are written and none comes
// back; an opening given up by its time limit leaves nothing behind.
boost::asio::awaitable<std::optional<RunSession>> open_run_session(
    const RunEngine& engine, std::shared_ptr<const PreparedTest> test, std::shared_ptr<const RunOptions> options,
    const Secrets& secrets, std::shared_ptr<RunControl> control, Clock::time_point run_started, RunResult& result,
    std::optional<desktop::DesktopNow>& desktop_at_start);

// Starts the application through the engine's seam, given up at
// `deadline`: the desktop session or the start's step error, or nothing
// when the deadline came first (an application that opens after that is
// closed again). Without a seam: "desktop: this runner cannot start desktop
// applications".
boost::asio::awaitable<std::optional<StepResult<std::shared_ptr<DesktopSteps>>>> start_desktop_app_until(
    const DesktopEngine& engine, DesktopAppStart start, Clock::time_point deadline);

// Ends the session: the browser context's close, or the desktop's. The
// text when the desktop worker had to be ended. The browser's answers are
// awaited until `until` at the latest (the commands are sent all the same).
boost::asio::awaitable<std::optional<std::string>> close_run_session(
    RunSession& session, Clock::time_point until = Clock::time_point::max());

// The downloads the close kept, each with the step it began in (the last
// step begun by then), listed in the result.
void list_kept_downloads(RunResult& result, const std::vector<KeptFile>& kept, Clock::time_point run_started);

// The close failure, the desktop's report and the kept downloads, folded
// into the result after the session ended.
void apply_session_end(RunResult& result, const RunSession& session, const std::optional<std::string>& close_failure,
                       const std::optional<desktop::DesktopNow>& desktop_at_start, Clock::time_point run_started);

// The desktop's summary line (when the run did not pass) and its
// interruption report.
void apply_desktop_interruptions(RunResult& result, const std::vector<desktop::Interruption>& interruptions,
                                 const desktop::DesktopNow& at_start);

// "{what happened} during step {name}" or "... during the run".
std::string describe_interruption(const desktop::Interruption& interruption, const RunResult& result);

// Adds the text as a line of the result's output (no output limit).
void append_output_line(RunResult& result, const std::string& text);

}  // namespace mendrel::runner
