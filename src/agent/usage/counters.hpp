#pragma once
// What usage publishes, and the two owners of the usage data, each behind a
// lock of its own: the state (the store's content) and the counters (what is
// published). Whoever needs both takes the state first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/usage/usage_state.hpp"
#include "core/locked.hpp"
#include "usage/usage_records.hpp"

namespace mendrel::agent {

struct UsageCounters {
    std::optional<int64_t> last_collection;
    std::optional<std::string> last_error;
    uint32_t products = 0;
    std::string text;  // the metrics text of the last publication
    std::vector<usage::InstalledProduct> installed;
};

using SharedUsageCounters = Locked<UsageCounters>;
using SharedUsageState = Locked<UsageState>;

// The only writer of the counters: holds the state, then the counters, and
// renders the metrics text.
void publish_usage(SharedUsageCounters& counters, SharedUsageState& state,
                   const std::vector<usage::InstalledProduct>& installed, bool collected, int64_t collected_at,
                   std::optional<std::string> error);

}  // namespace mendrel::agent
