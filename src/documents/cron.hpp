#pragma once
// Five-field cron expressions (minute hour day-of-month month day-of-week)
// parsed into sets of allowed values.

#include <chrono>
#include <cstdint>
#include <optional>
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

// True when the tz database knows the zone name ("Europe/Berlin", "UTC").
bool is_time_zone(std::string_view name);

// The first time strictly after `after` (to the whole minute) at which the
// schedule fires, reading its fields as wall-clock time in `time_zone`.
// When both day fields are restricted a day matches either of them, as in
// the classic cron; otherwise a day must match both. Wall-clock minutes that
// a daylight-saving change skips are not fired. Nothing when no time within
// the next 30 years matches (a schedule such as 0 0 30 2 *). Throws
// mendrel::Error for an unknown zone.
std::optional<std::chrono::sys_seconds> next_cron_time(const CronSchedule& schedule, std::chrono::sys_seconds after,
                                                       std::string_view time_zone);

}  // namespace mendrel
