#pragma once
// The usage counters as Prometheus text (exposition format 0.0.4).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/usage/usage_state.hpp"
#include "usage/usage_records.hpp"

namespace mendrel::agent {

struct CollectorStatus {
    std::string source;
    bool up = false;
    std::optional<int64_t> last_success;
};

std::string render_usage_metrics(const std::map<std::string, Totals>& apps, const std::map<std::string, double>& web,
                                 const std::vector<usage::InstalledProduct>& installed,
                                 const std::vector<CollectorStatus>& collectors);

// Backslash, double quote and line feed escaped; everything else as it is.
std::string escape_label_value(std::string_view text);

}  // namespace mendrel::agent
