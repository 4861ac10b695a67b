#pragma once
// Trial runs: a test the remote assistant sends with `try` runs once on this
// runner, under fixed limits, with the secrets the request carries, on the
// shared browser or the held desktop, and answers with its whole result,
// the evidence bytes inside.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/run_engines/engines.hpp"
#include "agent/run/prepared_run.hpp"
#include "core/json.hpp"
#include "agent/api/masked_answer.hpp"
#include "core/uuid.hpp"
#include "runner/api/run.hpp"

namespace mendrel::runner {
class LiveState;
}

namespace mendrel::agent {

class LiveRelay;

// How long a desktop trial waits for the desktop.
inline constexpr std::chrono::seconds kTrialDesktopWait{60};

// Runs the prepared trial on the browser or the desktop worker: the run's
// result with its secrets masked and its evidence trimmed to the last
// screenshot and the newest 3 MiB of frames, references renumbered.
boost::asio::awaitable<runner::MaskedResult> execute_trial(runner::RunEngine engine,
                                                        std::shared_ptr<const PreparedRun> run,
                                                        std::shared_ptr<runner::LiveState> live);

// The result's JSON form with its evidence entries in place of the plain
// evidence records: {part, step, kind, media_type, data (Base64)} and, for
// a snapshot that reads as JSON, its text view.
MaskedAnswer trial_answer(const runner::MaskedResult& result);

// What a trial run uses of the exploration service.
struct TrialServices {
    std::shared_ptr<Engines> engines;
    std::shared_ptr<LiveRelay> relay;
    bool desktop_enabled = false;
};

// The desktop engine of a run over a running worker: its link and the
// application start through it.
runner::RunEngine desktop_run_engine(std::shared_ptr<desktop::WorkerClient> worker);

// Serves a `try` request of `session` with its body: the run answer, or
// {"error": text}. Never fails.
boost::asio::awaitable<MaskedAnswer> run_trial(TrialServices services, Uuid session, json::Json body);

}  // namespace mendrel::agent
