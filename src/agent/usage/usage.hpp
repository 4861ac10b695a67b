#pragma once
// Usage metrics of this host: the collection of SRUM hours and installed
// products into the usage store, the metrics listener and, when web
// settings exist, web sampling through a usage worker per user session.
//
// Two locks guard the data: the state lock (the store's content) and the
// counters lock (what is published). Whoever needs both takes the state
// lock first; the state lock is held across writes of usage.json.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/api/reports.hpp"
#include "agent/usage/counters.hpp"
#include "agent/usage/usage_state.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "documents/objects/monitor.hpp"
#include "platform/path.hpp"
#include "usage/products.hpp"
#include "usage/usage_records.hpp"

namespace mendrel::agent {

// The running usage tasks. Copies share them; dropping the last copy closes
// the metrics port at once and aborts the tasks (which ends the usage
// workers).
class UsageRuntime {
public:
    struct Inner;
    UsageRuntime() = default;  // none: no tasks, no counters
    explicit UsageRuntime(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    explicit operator bool() const { return inner_ != nullptr; }

    const std::shared_ptr<SharedUsageCounters>& counters() const;
    // The port the metrics listener got (the one the system chose for port
    // 0); none when the bind failed.
    std::optional<uint16_t> metrics_port() const;

private:
    std::shared_ptr<Inner> inner_;
};

// Validates the settings, loads "usage.json" of `state_dir`, publishes once
// and starts the tasks on the calling coroutine's executor. Throws
// mendrel::Error (nothing is started then).
boost::asio::awaitable<UsageRuntime> start_usage(documents::UsageConfig settings, platform::Path state_dir);

UsageStatus usage_step_state(const UsageRuntime& runtime);

struct CollectOutcome {
    std::vector<usage::InstalledProduct> installed;
    std::variant<size_t, Error> result;  // merged records, or the failure
};

// One collection: installed products, then the SRUM hours through a copy in
// the folder "srum" beside the store, merged and saved.
// The copy and its recovery end within `budget` (the interval: the next
// collection is due then).
CollectOutcome collect_usage(SharedUsageState& state, const platform::Path& store,
                             const usage::ProductMap& products,
                             std::chrono::milliseconds budget = std::chrono::milliseconds::max());

// Collects at each tick of the interval, at a phase fixed by the object's
// name; runs until aborted.
boost::asio::awaitable<void> usage_collection_task(platform::Path store, std::shared_ptr<const usage::ProductMap> products,
                                                   std::string object, Duration interval,
                                                   std::shared_ptr<SharedUsageCounters> counters,
                                                   std::shared_ptr<SharedUsageState> state);

// Wall-clock Unix seconds, 0 before 1970.
int64_t usage_now();

}  // namespace mendrel::agent
