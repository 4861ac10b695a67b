// Fire times of cron schedules in a time zone, through the tz database.

#include <date/date.h>
#include <date/tz.h>

#include <fmt/format.h>

#include "documents/cron.hpp"
#include "core/error.hpp"
#include "core/quote.hpp"

namespace mendrel {

namespace {

const date::time_zone* find_zone(std::string_view name) {
    try {
        return date::locate_zone(std::string(name));
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool day_matches(const CronSchedule& s, const date::year_month_day& ymd) {
    unsigned dom = static_cast<unsigned>(ymd.day());
    unsigned dow = date::weekday(date::sys_days(ymd)).c_encoding();
    bool by_month = (s.days_of_month >> dom) & 1u;
    bool by_week = (s.days_of_week >> dow) & 1u;
    if (s.day_of_month_any || s.day_of_week_any) return by_month && by_week;
    return by_month || by_week;
}

}  // namespace

bool is_time_zone(std::string_view name) { return !name.empty() && find_zone(name) != nullptr; }

std::optional<std::chrono::sys_seconds> next_cron_time(const CronSchedule& s, std::chrono::sys_seconds after,
                                                       std::string_view time_zone) {
    using namespace std::chrono;
    const date::time_zone* zone = find_zone(time_zone);
    if (!zone) throw Error(fmt::format("unknown time zone {}", quote_text(time_zone)));
    auto local = date::floor<minutes>(zone->to_local(after)) + minutes(1);
    const auto limit = local + date::years(30);
    while (local < limit) {
        auto day = date::floor<date::days>(local);
        date::year_month_day ymd{day};
        if (!((s.months >> static_cast<unsigned>(ymd.month())) & 1u)) {
            auto first = date::year_month_day{ymd.year() / ymd.month() / 1} + date::months(1);
            local = date::local_days(first);
            continue;
        }
        if (!day_matches(s, ymd)) {
            local = day + date::days(1);
            continue;
        }
        auto tod = date::make_time(local - day);
        unsigned hour = static_cast<unsigned>(tod.hours().count());
        unsigned minute = static_cast<unsigned>(tod.minutes().count());
        if (!((s.hours >> hour) & 1u)) {
            local = day + hours(hour + 1);
            continue;
        }
        if (!((s.minutes >> minute) & 1u)) {
            local += minutes(1);
            continue;
        }
        auto info = zone->get_info(date::local_seconds(local));
        if (info.result == date::local_info::nonexistent) {
            local += minutes(1);
            continue;
        }
        // An hour that a change back to standard time repeats fires once, at its first occurrence.
        std::chrono::sys_seconds sys{date::local_seconds(local).time_since_epoch() - info.first.offset};
        if (sys <= after) {
            local += minutes(1);
            continue;
        }
        return sys;
    }
    return std::nullopt;
}

}  // namespace mendrel
