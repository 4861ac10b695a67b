#pragma once
// One claimed case, from its claim to its spooled result: the run request
// built from the case, an engine (the shared browser, or the desktop with
// its worker, application check and cleanups), the start report, the run
// under the case's bounds, and the result written to the spool. Every way
// a case can end gives exactly one result.

#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "agent/cases/case_worker.hpp"

namespace mendrel::agent {

// Never fails.
boost::asio::awaitable<void> run_case(DispatchedCase dispatched, std::shared_ptr<CaseWorker> worker,
                                      std::shared_ptr<runner::CancelSignal> cancel);

// The run request of a case: its bounds as the run limits, its test
// prepared with them, and its secrets from those the case delivered (one
// it does not deliver is withheld for the case's reason, or refuses the
// case when it gives none); or why the case cannot run.
std::variant<std::shared_ptr<const runner::PreparedTest>, std::string> prepare_case_run(
    const DispatchedCase& dispatched);

// The error result of a case that cannot be run.
boost::asio::awaitable<runner::MaskedResult> case_error_result(const DispatchedCase& dispatched, std::string message);

// Waits, at most the worker's desktop wait, for the desktop to be free and
// usable; the hold, or why not. The case's note tells the server what it
// waits for.
boost::asio::awaitable<std::variant<DesktopHold, std::string>> wait_for_desktop(std::shared_ptr<CaseWorker> worker,
                                                                                const DispatchedCase& dispatched);

}  // namespace mendrel::agent
