#pragma once
// The usage store: product totals, web seconds and the newest counted SRUM
// hour, kept in "usage.json" of the state folder so they survive restarts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "platform/path.hpp"
#include "usage/usage_records.hpp"

namespace mendrel::agent {

struct Totals {
    double active_s = 0;
    double foreground_s = 0;
    static const json::RecordDesc<Totals>& desc();
    friend bool operator==(const Totals&, const Totals&) = default;
};

struct UsageState {
    std::map<std::string, Totals> apps;
    std::map<std::string, double> web;
    std::optional<int64_t> last_hour;
    static const json::RecordDesc<UsageState>& desc();
    friend bool operator==(const UsageState&, const UsageState&) = default;
};

// The file's text: two-space indentation, members apps, web, last_hour.
std::string usage_state_text(const UsageState& state);
// Parses the file's text; throws mendrel::Error.
UsageState parse_usage_state(std::string_view text);

// A missing file gives the empty state; throws mendrel::Error otherwise.
UsageState load_usage_state(const platform::Path& path);
// Writes through "<stem>.tmp" beside the file, flushed and renamed over it,
// owner-only. Throws mendrel::Error.
void save_usage_state(const UsageState& state, const platform::Path& path);

// `t` rounded down to a multiple of 3600.
int64_t hour_start(int64_t t);

// Adds the records of complete hours after `last_hour`; returns how many
// were taken.
size_t merge_hour_records(UsageState& state, const std::vector<usage::HourRecord>& records, int64_t now);

// Adds seconds above 0 to the domain's total.
void add_web_seconds(UsageState& state, const std::string& domain, double seconds);

}  // namespace mendrel::agent
