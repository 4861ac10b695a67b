#pragma once
// The road of one desktop run on a held desktop, shared by monitor, manual
// and case runs: the worker, the application check and the cleanup before
// the run; after it, the second cleanup and the lines both leave in the
// run's output.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/run_engines/engines.hpp"
#include "core/masked_text.hpp"

namespace mendrel::agent {

// A desktop made ready for one application: its worker, the application
// the check resolved, and what the cleanup before the run did.
struct DesktopAppReady {
    std::shared_ptr<desktop::WorkerClient> client;
    std::string app;
    std::vector<std::string> cleaned_before;
};

// Why the desktop could not be made ready: the worker did not start, the
// application check refused (its text quotes the app), or the cleanup
// before the run failed. `app` is the resolved application once the check
// passed.
struct DesktopRunFailure {
    enum class Step { worker, app, cleanup };
    Step step = Step::worker;
    std::string text;
    std::optional<std::string> app;
};

struct DesktopRunReady : DesktopAppReady {
    // The test with the application the check resolved.
    std::shared_ptr<const runner::PreparedTest> test;
};

// The worker, the app check and the first cleanup for `app`.
boost::asio::awaitable<std::variant<DesktopAppReady, DesktopRunFailure>> ready_desktop_app(DesktopSessions& sessions,
                                                                                          std::string app);

// The same for a test's own application; on failure the text that follows
// "desktop: " in the run's message.
boost::asio::awaitable<std::variant<DesktopRunReady, std::string>> ready_desktop_run(
    DesktopSessions& sessions, const runner::PreparedTest& test);

// The cleanup after the run; the output lines of both cleanups, masked
// with the secrets of `test` (they name the windows the run left, whose
// titles are the run's text) and cut as shown texts are.
boost::asio::awaitable<std::vector<MaskedText>> finish_desktop_run(DesktopSessions& sessions,
                                                                   const DesktopAppReady& ready,
                                                                   const runner::PreparedTest& test);

}  // namespace mendrel::agent
