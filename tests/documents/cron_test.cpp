/*
 * Checks the cron parser by the bit masks and flags it builds from the five fields, and then the
 * search for the next matching time. Expected masks have one bit for each allowed value, and
 * refused texts are compared by the full message of the thrown error. The search gets its
 * schedules from the parser, so a parsing fault can show up in both parts. Its start and result
 * are UTC times, while the fields are matched in the named zone.
 */
#include <gtest/gtest.h>

#include "documents/cron.hpp"
#include "core/error.hpp"

using namespace mendrel;

namespace {

// Value v sets bit v, so values must lie in 0 to 63: bits({0, 15}) is 1 + 32768 = 32769.
uint64_t bits(std::initializer_list<int> values) {
    uint64_t out = 0;
    for (int v : values) out |= uint64_t(1) << v;
    return out;
}

// A text that parses gives "(accepted)", which equals no expected message, so a missing refusal
// fails the comparison.
std::string fails(std::string_view text) {
    try {
        parse_cron(text);
    } catch (const Error& e) {
        return e.display();
    }
    return "(accepted)";
}

}  // namespace

TEST(Cron, Parses) {
    auto s = parse_cron("*/15 0 * * MON-FRI");
    EXPECT_EQ(s.minutes, bits({0, 15, 30, 45}));
    EXPECT_EQ(s.hours, bits({0}));
    // Days count from 1, so bit 0 stays clear and bits 1 to 31 are set; the months below use bits
    // 1 to 12 likewise.
    EXPECT_EQ(s.days_of_month, 0xFFFFFFFEu);
    EXPECT_EQ(s.months, 0x1FFE);
    EXPECT_EQ(s.days_of_week, bits({1, 2, 3, 4, 5}));
    EXPECT_TRUE(s.day_of_month_any);
    EXPECT_FALSE(s.day_of_week_any);

    EXPECT_EQ(parse_cron("  0\t0  1 jan sun ").months, bits({1}));
    // Both 7 and 0 mean Sunday and share bit 0, so 0-7 below fills seven bits, not eight.
    EXPECT_EQ(parse_cron("* * * * 7").days_of_week, parse_cron("* * * * 0").days_of_week);
    EXPECT_EQ(parse_cron("* * * * 0-7").days_of_week, 0x7F);
    EXPECT_EQ(parse_cron("1-10/3 * * * *").minutes, bits({1, 4, 7, 10}));
    // A single start with a step runs on to the end of the field, as 5-59/15 would.
    EXPECT_EQ(parse_cron("5/15 * * * *").minutes, bits({5, 20, 35, 50}));
    EXPECT_EQ(parse_cron("* * * * */7").days_of_week, bits({0}));
    EXPECT_EQ(parse_cron("+5 * * * *").minutes, bits({5}));
    auto any = parse_cron("* * *,5 * */1");
    EXPECT_FALSE(any.day_of_month_any);
    EXPECT_FALSE(any.day_of_week_any);
    EXPECT_EQ(any.days_of_month, 0xFFFFFFFEu);
    EXPECT_EQ(parse_cron("0 0 1 Dec,feb Sat").months, bits({2, 12}));
}

// Some messages show the order of the parsing. "x/0" is refused for its step, not for the value x,
// and "-5" is split at the hyphen, which leaves the empty value its message quotes.
TEST(Cron, Refusals) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"* * * *", "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got 4"},
        {"* * * * * *", "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got 6"},
        {"", "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got 0"},
        {"0 0 1 JANUARY *", "invalid month value \"JANUARY\""},
        {"60 * * * *", "minute value 60 out of range 0..=59"},
        {"0 0 0 * *", "day-of-month value 0 out of range 1..=31"},
        {"*/0 * * * *", "step 0 out of range in minute field"},
        {"*/60 * * * *", "step 60 out of range in minute field"},
        {"10-5 * * * *", "range 10-5 is inverted in minute field"},
        {"1,,2 * * * *", "invalid minute field \"1,,2\""},
        {"1, * * * *", "invalid minute field \"1,\""},
        {",1 * * * *", "invalid minute field \",1\""},
        {"*/x * * * *", "invalid step \"x\" in minute field"},
        {"x/0 * * * *", "step 0 out of range in minute field"},
        {"-5 * * * *", "invalid minute value \"\""},
        {"? * * * *", "invalid minute value \"?\""},
        {"* * * * 5#3", "invalid day-of-week value \"5#3\""},
        {"* * L * *", "invalid day-of-month value \"L\""},
        {"* 24 * * *", "hour value 24 out of range 0..=23"},
        {"* * * * MONDAY", "invalid day-of-week value \"MONDAY\""},
        {"99999999999 * * * *", "invalid minute value \"99999999999\""},
    };
    for (const auto& c : cases) EXPECT_EQ(fails(c.text), c.message) << c.text;
}

namespace {

std::chrono::sys_seconds at(int y, unsigned m, unsigned d, int h, int min) {
    using namespace std::chrono;
    return sys_seconds(sys_days(year(y) / month(m) / day(d)).time_since_epoch() + hours(h) + minutes(min));
}

}  // namespace

TEST(CronNext, InUtcAndZones) {
    auto every15 = parse_cron("*/15 0 * * MON-FRI");
    // Saturday 2026-12-12 10:00 UTC: next is Monday 00:00
    EXPECT_EQ(next_cron_time(every15, at(2026, 12, 12, 10, 0), "UTC"), at(2026, 12, 14, 0, 0));
    // The result lies strictly after the start: a start that matches is not returned itself.
    EXPECT_EQ(next_cron_time(every15, at(2026, 12, 14, 0, 0), "UTC"), at(2026, 12, 14, 0, 15));
    EXPECT_EQ(next_cron_time(every15, at(2026, 12, 14, 0, 7) + std::chrono::seconds(30), "UTC"),
              at(2026, 12, 14, 0, 15));
    // 09:30 in Berlin is 08:30 UTC in winter, 07:30 in summer
    auto morning = parse_cron("30 9 * * *");
    EXPECT_EQ(next_cron_time(morning, at(2026, 1, 10, 12, 0), "Europe/Berlin"), at(2026, 1, 11, 8, 30));
    EXPECT_EQ(next_cron_time(morning, at(2026, 7, 10, 12, 0), "Europe/Berlin"), at(2026, 7, 11, 7, 30));
    // 02:30 does not exist in Berlin on 2026-03-29; the next one is a day later
    auto skipped = parse_cron("30 2 * * *");
    // Berlin is on summer time by 30 March, so 02:30 there is 00:30 UTC.
    EXPECT_EQ(next_cron_time(skipped, at(2026, 3, 28, 12, 0), "Europe/Berlin"), at(2026, 3, 30, 0, 30));
    // both day fields restricted: either matches (the 1st, or a Friday)
    auto either = parse_cron("0 12 1 * FRI");
    EXPECT_EQ(next_cron_time(either, at(2026, 12, 2, 0, 0), "UTC"), at(2026, 12, 4, 12, 0));
    // 25 December is a Friday, but its noon has passed. The next match, 1 January, is both the 1st
    // and a Friday.
    EXPECT_EQ(next_cron_time(either, at(2026, 12, 25, 13, 0), "UTC"), at(2027, 1, 1, 12, 0));
    // leap day and impossible dates
    EXPECT_EQ(next_cron_time(parse_cron("0 0 29 2 *"), at(2026, 1, 1, 0, 0), "UTC"), at(2028, 2, 29, 0, 0));
    // A date that never comes ends in nullopt, whereas an unknown zone throws.
    EXPECT_EQ(next_cron_time(parse_cron("0 0 30 2 *"), at(2026, 1, 1, 0, 0), "UTC"), std::nullopt);
    EXPECT_THROW(next_cron_time(morning, at(2026, 1, 1, 0, 0), "Mars/Olympus"), Error);
    EXPECT_TRUE(is_time_zone("Europe/Berlin"));
    EXPECT_FALSE(is_time_zone("Europe/Nowhere"));
    EXPECT_FALSE(is_time_zone(""));
}
