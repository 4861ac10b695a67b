#pragma once
// The desktop cleanup between runs, as the desktop engine calls it: one
// cleanup with its report, and the cleanups before and after a desktop run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/engines/engines.hpp"

namespace mendrel::agent {

// What one cleanup did (its report lines, in order) and what stayed wrong
// (none: the desktop is clean).
struct CleanupReport {
    std::vector<std::string> lines;
    std::optional<std::string> outcome;
};

// Has the worker clean the desktop of what the run begun at `run_start`
// left; never fails. `after_run` words the ended processes as the run's.
boost::asio::awaitable<CleanupReport> clean_desktop(Engines& engines, std::shared_ptr<desktop::WorkerClient> worker,
                                                    std::optional<uint64_t> run_start, bool after_run);

// The cleanup before a desktop run: its report lines, or the refusal text.
boost::asio::awaitable<std::variant<std::vector<std::string>, std::string>> clean_before_run(Engines& engines);

// The cleanup after a desktop run: its report lines.
boost::asio::awaitable<std::vector<std::string>> clean_after_run(Engines& engines);

// Between runs, when the last cleanup left the desktop unclean and no run
// holds the desktop: cleans it again (as after a run) and stores the new
// outcome; the cleanup's notes are not kept. A worker that cannot be had
// ends the try without a word.
boost::asio::awaitable<void> retry_desktop_cleanup(Engines& engines);

}  // namespace mendrel::agent
