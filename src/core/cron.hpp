#pragma once
// Five-field cron expressions (minute hour day-of-month month day-of-week)
// parsed into sets of allowed values.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace mendrel {

struct CronSchedule {
    uint64_t minutes = 0;       // bits 0..59
    uint32_t hours = 0;         // bits 0..23
    uint32_t days_of_month = 0; // bits 1..31
    uint16_t months = 0;        // bits 1..12
    uint8_t days_of_week = 0;   // bits 0..6, 0 = Sunday
    bool day_of_month_any = false;
    bool day_of_week_any = false;

    friend bool operator==(const CronSchedule&, const CronSchedule&) = default;
};

struct CronName {
    std::string_view name;
    uint32_t value;
};

struct CronField {
    std::string_view name;  // as messages show it
    uint32_t min;
    uint32_t max;
    std::span<const CronName> names;
};

// Throw mendrel::Error with the exact message.
CronSchedule parse_cron(std::string_view text);
// The set of values, and whether the text is exactly "*".
std::pair<uint64_t, bool> parse_cron_field(std::string_view text, const CronField& field);
uint32_t parse_cron_value(std::string_view text, const CronField& field);

}  // namespace mendrel
