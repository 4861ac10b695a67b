#include "agent/usage/counters.hpp"

#include "agent/usage/metrics.hpp"

namespace mendrel::agent {

void publish_usage(SharedUsageCounters& counters, SharedUsageState& state,
                   const std::vector<usage::InstalledProduct>& installed, bool collected, int64_t collected_at,
                   std::optional<std::string> error) {
    state.with([&](const UsageState& s) {
        counters.with([&](UsageCounters& c) {
            if (!installed.empty()) c.installed = installed;
            if (collected) c.last_collection = collected_at;
            c.last_error = std::move(error);
            c.products = static_cast<uint32_t>(s.apps.size());
            c.text = render_usage_metrics(s.apps, s.web, c.installed,
                                          {CollectorStatus{"srum", !c.last_error, c.last_collection}});
        });
    });
}

}  // namespace mendrel::agent
