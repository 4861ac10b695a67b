#pragma once
// One desktop cleanup: the worker's `clean` under a 15-second deadline, and
// the agent's own checks when it runs as LocalSystem (UAC prompts left open
// in the session, processes of another account started there since the
// run). It never fails: everything that stayed wrong is the not-clean text.
// Each cleanup logs one line, "desktop cleanup: {}" or, when not clean,
// "desktop cleanup: {}; not clean: {}".

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/run_engines/cleanup/cleanup_state.hpp"

namespace mendrel::desktop {
class WorkerClient;
}

namespace mendrel::agent {

// What one cleanup did (its report lines, in order) and what stayed wrong
// (none: the desktop is clean).
struct CleanupReport {
    std::vector<std::string> lines;
    std::optional<std::string> outcome;
};

// Has the worker clean the desktop of what the run begun at `run_start`
// left, sparing the programs `state` names; never fails. `after_run` words
// the ended processes as the run's.
boost::asio::awaitable<CleanupReport> clean_desktop(const CleanupState& state,
                                                    std::shared_ptr<desktop::WorkerClient> worker,
                                                    std::optional<uint64_t> run_start, bool after_run);

inline constexpr std::chrono::seconds kCleanDeadline{15};

struct PromptsCancelled {
    std::optional<std::string> line;
    std::vector<std::string> problems;
};

// Only as LocalSystem: ends the session's UAC consent prompts.
PromptsCancelled cancel_uac_prompts(uint32_t session);
// Only as LocalSystem and with a run start: the processes of another
// account started in the session since then.
std::optional<std::string> note_other_account_processes(uint32_t session, std::optional<uint64_t> run_start);

}  // namespace mendrel::agent
