#pragma once
// The road of one desktop run on a held desktop, shared by monitor, manual
// and case runs: the worker, the application check and the cleanup before
// the run; after it, the second cleanup and the lines both leave in the
// run's output.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/engines/engines.hpp"

namespace mendrel::agent {

struct DesktopRunReady {
    std::shared_ptr<desktop::WorkerClient> client;
    // The test with the application the check resolved.
    std::shared_ptr<runner::PreparedTest> test;
    std::vector<std::string> cleaned_before;
};

// The worker, the app check and the first cleanup; on failure the text
// that follows "desktop: " in the run's message.
boost::asio::awaitable<std::variant<DesktopRunReady, std::string>> ready_desktop_run(
    DesktopSessions& sessions, const runner::PreparedTest& test);

// The cleanup after the run; the output lines of both cleanups.
boost::asio::awaitable<std::vector<std::string>> finish_desktop_run(DesktopSessions& sessions,
                                                                    const DesktopRunReady& ready);

}  // namespace mendrel::agent
