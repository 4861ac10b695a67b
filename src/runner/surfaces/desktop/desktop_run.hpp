#pragma once
// What one desktop run holds: its app, its worker, its guard proxy and the
// interruptions the worker reported, and the run's end on the desktop.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/locked.hpp"
#include "desktop/client.hpp"
#include "desktop/worker_records.hpp"
#include "runner/surfaces/desktop/desktop_error.hpp"
#include "runner/engines/proxy/guard_proxy.hpp"

namespace mendrel::runner {

struct DesktopRun {
    std::string app;
    std::shared_ptr<desktop::WorkerClient> worker;
    // The steps' link: over `worker` (a test may put a double in its place).
    std::shared_ptr<WorkerLink> link;
    std::unique_ptr<GuardProxy> proxy;

    std::vector<desktop::Interruption> interruptions() const { return interruptions_.get(); }
    void set_interruptions(std::vector<desktop::Interruption> list) { interruptions_.set(std::move(list)); }

private:
    Locked<std::vector<desktop::Interruption>> interruptions_;
};

// How long the worker has to answer `close`.
inline constexpr Clock::duration kCloseDeadline = std::chrono::seconds(10);

// What telling the worker that a run is over gave: the text that fails the
// run, and the interruptions it reported (none when it did not answer).
struct DesktopEnd {
    std::optional<std::string> failure;
    std::optional<std::vector<desktop::Interruption>> interrupted;
};

// `close` through the link within 10 s, for the run of `app`.
boost::asio::awaitable<DesktopEnd> end_desktop_session(WorkerLink& link, const std::string& app);

// Tells the worker the run is over and keeps the interruptions it reports.
// The text, when present, fails the run: the worker did not answer within
// 10 s and was ended ("desktop: {}; a new worker starts for the next run"),
// or its report could not be read ("desktop: the interruption report could
// not be read: {}"). Other failures are dropped.
boost::asio::awaitable<std::optional<std::string>> end_desktop_run(DesktopRun& run);

}  // namespace mendrel::runner
