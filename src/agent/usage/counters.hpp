#pragma once
// What usage publishes, and the two locks around the usage data: the state
// lock (the store's content) and the counters lock (what is published).
// Whoever needs both takes the state lock first.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/usage/usage_state.hpp"
#include "usage/records.hpp"

namespace mendrel::agent {

struct UsageCounters {
    std::optional<int64_t> last_collection;
    std::optional<std::string> last_error;
    uint32_t products = 0;
    std::string text;  // the metrics text of the last publication
    std::vector<usage::InstalledProduct> installed;
};

struct SharedUsageCounters {
    std::mutex lock;
    UsageCounters counters;
};

struct SharedUsageState {
    std::mutex lock;
    UsageState state;
};

// The only writer of the counters: takes the state lock, then the counters
// lock, and renders the metrics text.
void publish_usage(SharedUsageCounters& counters, SharedUsageState& state,
                   const std::vector<usage::InstalledProduct>& installed, bool collected, int64_t collected_at,
                   std::optional<std::string> error);

}  // namespace mendrel::agent
