#pragma once
// The one door through which every run of a test enters and leaves: the
// script check, cancellation before the start, the run control with the
// run budget, the target check, the session, the run phases, the session's
// end and the live view's last word. A run never fails as a call: every
// problem ends up in the returned result.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/proxy_settings.hpp"
#include "platform/path.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/vocabulary/result/masked_result.hpp"
#include "runner/vocabulary/control/run_holder.hpp"
#include "runner/orchestration/run_session.hpp"
#include "runner/orchestration/run_setup.hpp"

namespace mendrel::runner {

// The fixed limits by kind of run: monitor and manual runs and the runs of
// an exploration session get the service's; a trial gets those of a local
// `test run`. A case run's limits come with the case (here all zero).
RunBounds run_bounds(RunKind kind);
// The limits of a local `test run`.
RunBounds local_run_bounds();

// The options of a local `test run`: the step to stop after, the upstream
// proxy, and, with an output folder, its "downloads" folder for kept
// downloads and full evidence with the trace.
RunOptions local_run_options(const std::optional<platform::Path>& output_dir,
                             std::optional<std::string> stop_after_step, ProxySettings proxy);

// Runs the test and gives its result, masked whole with the run's secrets;
// then brings the live view (when the options carry one) up to date with
// the steps and the end.
boost::asio::awaitable<MaskedResult> run_test_entry(RunEngine engine, std::shared_ptr<const PreparedTest> test,
                                                 std::shared_ptr<const RunOptions> options,
                                                 RunSetupServices services = {});

// Everything of the run but the live view's last word, masked with
// `secrets`, the run's one table of them (test_secrets of the test).
boost::asio::awaitable<RunResult> run_test(RunEngine engine, std::shared_ptr<const PreparedTest> test,
                                           std::shared_ptr<const RunOptions> options, Secrets secrets,
                                           RunSetupServices services = {});

}  // namespace mendrel::runner
