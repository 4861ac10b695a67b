#pragma once
// Web usage: one usage worker in each active, unlocked user session, whose
// lines add seconds per domain to the store.

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "agent/usage/counters.hpp"
#include "documents/objects/monitor.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"

namespace mendrel::agent {

// The worker lines' limits: longer lines are dropped unread, and a domain
// gets at most a day of seconds from one line.
inline constexpr size_t kWorkerLineLimit = 65536;
inline constexpr double kWorkerSecondsLimit = 86400;

// Keeps one worker per eligible session, looking every 30 seconds; runs
// until aborted (its workers end with it).
boost::asio::awaitable<void> web_sampling_task(std::shared_ptr<SharedUsageCounters> counters,
                                               std::shared_ptr<SharedUsageState> state, platform::Path store,
                                               documents::UsageWeb web);

// The task's loop with the worker program given (the running executable
// in web_sampling_task).
boost::asio::awaitable<void> web_sampling_loop(std::shared_ptr<SharedUsageCounters> counters,
                                               std::shared_ptr<SharedUsageState> state, platform::Path store,
                                               documents::UsageWeb web, platform::Path program);

// Reads one worker's standard output to its end, line by line.
boost::asio::awaitable<void> read_worker_lines(platform::UniqueFd output, std::shared_ptr<SharedUsageCounters> counters,
                                               std::shared_ptr<SharedUsageState> state, platform::Path store,
                                               std::shared_ptr<const std::set<std::string>> domains);

// Applies one line {"domains": {name: seconds, ...}}: the configured domain
// names with positive seconds up to a day are added, the store saved and
// the counters published. Other lines change nothing.
void apply_worker_line(SharedUsageCounters& counters, SharedUsageState& state, const platform::Path& store,
                       const std::set<std::string>& domains, std::string_view line);

}  // namespace mendrel::agent
