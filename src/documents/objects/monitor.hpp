#pragma once
// Monitors and usage settings of the applied configuration.

#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "documents/objects/delivered_test.hpp"

namespace mendrel::documents {

struct MendrelAgentMonitor {
    std::string name;
    std::string interval;  // duration texts, parsed when the configuration is applied
    std::string timeout;
    MendrelAgentTest test;

    static const json::RecordDesc<MendrelAgentMonitor>& desc();
    friend bool operator==(const MendrelAgentMonitor&, const MendrelAgentMonitor&) = default;
};

struct UsageProduct {
    std::string name;
    std::vector<std::string> match;

    static const json::RecordDesc<UsageProduct>& desc();
    friend bool operator==(const UsageProduct&, const UsageProduct&) = default;
};

enum class UnmappedMode { drop, bucket };

struct UsageWeb {
    std::vector<std::string> domains;
    std::string idle_threshold;  // a duration text

    static const json::RecordDesc<UsageWeb>& desc();
    friend bool operator==(const UsageWeb&, const UsageWeb&) = default;
};

struct UsageConfig {
    std::string object;
    std::string interval;
    uint16_t port = 0;
    UnmappedMode unmapped = UnmappedMode::drop;
    std::vector<UsageProduct> products;
    std::optional<UsageWeb> web;

    static const json::RecordDesc<UsageConfig>& desc();
    friend bool operator==(const UsageConfig&, const UsageConfig&) = default;
};

// The next element of a `monitors` array; nothing at its closing bracket.
// `first` starts true for each array (after its opening bracket).
std::optional<MendrelAgentMonitor> deserialize_agent_monitor(json::TextReader& reader, bool& first);
UnmappedMode deserialize_unmapped_mode(json::TextReader& reader);
UsageConfig deserialize_usage_config(json::TextReader& reader);

}  // namespace mendrel::documents

template <>
struct mendrel::json::Words<mendrel::documents::UnmappedMode> {
    static const std::vector<std::string_view>& list() {
        static const std::vector<std::string_view> w{"drop", "bucket"};
        return w;
    }
};
