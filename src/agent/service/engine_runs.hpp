#pragma once
// The engine part of a monitor run or a manual run: the shared browser, or
// the desktop from taking it to giving it back (worker, app check, both
// cleanups, the run itself), on the run engines the case worker uses too.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/run/prepared_run.hpp"
#include "agent/run_engines/engines.hpp"
#include "core/clock.hpp"
#include "runner/api/run.hpp"

namespace mendrel::agent {

// A browser test on the shared browser; an error result "browser: ..." when
// none can be had.
boost::asio::awaitable<runner::MaskedResult> run_on_browser(std::shared_ptr<Engines> engines,
                                                         std::shared_ptr<const PreparedRun> run,
                                                         std::shared_ptr<const runner::RunOptions> options);

// A desktop test: none when the desktop was not had within `limit`; an
// error result "desktop: ..." when no app is allowed, there is no desktop
// engine, or the worker, the app check or the cleanup before the run fails.
boost::asio::awaitable<std::optional<runner::MaskedResult>> run_on_desktop(
    std::shared_ptr<Engines> engines, std::shared_ptr<const PreparedRun> run, RunHolder holder, Clock::duration limit,
    std::shared_ptr<const runner::RunOptions> options);

}  // namespace mendrel::agent
