#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/clock.hpp"

namespace mendrel {
namespace {

uint64_t timestamp_of(const Uuid& u) {
    uint64_t ms = 0;
    for (int i = 0; i < 6; ++i) ms = ms << 8 | u.bytes[i];
    return ms;
}

TEST(Uuid, TextFormsReadAndWritten) {
    const auto u = Uuid::parse("0190A1B2-C3D4-7E5F-8091-A2B3C4D5E6F7");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->text(), "0190a1b2-c3d4-7e5f-8091-a2b3c4d5e6f7");
    EXPECT_EQ(u->version(), 7);
    EXPECT_EQ(Uuid{}.text(), "00000000-0000-0000-0000-000000000000");

    struct Case {
        const char* text;
        bool hyphenated;  // read by parse
        bool any_form;    // read by parse_any
    };
    const Case cases[] = {
        {"018f3c2a-7b41-7d2e-9c55-3e0a1b2c4d6f", true, true},
        {"018F3C2A7B417D2E9C553E0A1B2C4D6F", false, true},
        {"{018f3c2a-7b41-7d2e-9c55-3e0a1b2c4d6f}", false, true},
        {"urn:uuid:018f3c2a-7b41-7d2e-9c55-3e0a1b2c4d6f", false, true},
        {"018f3c2a-7b41-7d2e-9c55-3e0a1b2c4d6g", false, false},
        {"018f3c2a-7b417-d2e-9c55-3e0a1b2c4d6f", false, false},
        {"{018f3c2a-7b41-7d2e-9c55-3e0a1b2c4d6f", false, false},
        {"abc", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Uuid::parse(c.text).has_value(), c.hyphenated) << c.text;
        EXPECT_EQ(Uuid::parse_any(c.text).has_value(), c.any_form) << c.text;
        if (c.any_form) { EXPECT_EQ(Uuid::parse_any(c.text)->text(), "018f3c2a-7b41-7d2e-9c55-3e0a1b2c4d6f") << c.text; }
    }
}

TEST(Uuid, GeneratedIdsCarryTheirVersionAndVariant) {
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        for (const auto& [u, version] : {std::pair{Uuid::v4(), 4}, std::pair{Uuid::v7(), 7}}) {
            const std::string text = u.text();
            EXPECT_TRUE(std::regex_match(text, shape)) << text;
            EXPECT_EQ(u.version(), version) << text;
            EXPECT_EQ(text[14], version == 4 ? '4' : '7') << text;
            EXPECT_TRUE(u.has_rfc_variant()) << text;
            EXPECT_TRUE(seen.insert(text).second) << "repeated: " << text;
            EXPECT_EQ(Uuid::parse(text), u);
        }
    }
}

// Random bits that count up from `next`, so the reseeds can be predicted.
struct CountingBits {
    uint64_t next = 0;
    uint64_t operator()() { return next++; }
};

constexpr uint64_t kCounterEnd = uint64_t{1} << 42;
constexpr uint64_t kSeedMask = (uint64_t{1} << 41) - 1;

TEST(Uuid, Version7LaysOutTimeCounterAndRandomBits) {
    // All random bits set: the seed keeps only 41 of them, the top counter
    // bit stays clear.
    UuidV7Source source([] { return ~uint64_t{0}; });
    const Uuid first = source.next(0x0190A1B2C3D4);
    EXPECT_EQ(first.text(), "0190a1b2-c3d4-77ff-bfff-ffffffffffff");
    EXPECT_EQ(UuidV7Source::counter_of(first), kSeedMask);
    // The next one in the same millisecond carries into the top bit.
    const Uuid second = source.next(0x0190A1B2C3D4);
    EXPECT_EQ(second.text(), "0190a1b2-c3d4-7800-8000-0000ffffffff");
    EXPECT_EQ(UuidV7Source::counter_of(second), kSeedMask + 1);
    EXPECT_LT(first, second);
}

TEST(Uuid, Version7CounterReseedsOnANewMillisecondAndCountsOtherwise) {
    struct Step {
        uint64_t clock_ms;  // what the clock says
        uint64_t id_ms;     // the time in the id
        uint64_t counter;
    };
    // The counting source gives 0, 1, 2, ...: two draws per id (the seed when
    // it reseeds, then the random tail).
    const Step steps[] = {
        {1000, 1000, 0},  // first id: seed 0, tail 1
        {1000, 1000, 1},  // same millisecond: counter + 1, tail 2
        {1000, 1000, 2},  // tail 3
        {1001, 1001, 4},  // new millisecond: seed 4, tail 5
        {999, 1001, 5},   // the clock stepped back: stay on 1001 and count
        {1001, 1001, 6},
        {1005, 1005, 8},  // new millisecond: seed 8
    };
    UuidV7Source source(CountingBits{});
    std::optional<Uuid> last;
    for (const auto& step : steps) {
        const Uuid id = source.next(step.clock_ms);
        EXPECT_EQ(UuidV7Source::unix_ms_of(id), step.id_ms) << step.clock_ms;
        EXPECT_EQ(UuidV7Source::counter_of(id), step.counter) << step.clock_ms;
        EXPECT_EQ(id.version(), 7);
        EXPECT_TRUE(id.has_rfc_variant());
        if (last) {
            EXPECT_LT(*last, id) << step.clock_ms;
        }
        last = id;
    }
}

TEST(Uuid, Version7CounterOverflowMovesToTheNextMillisecond) {
    UuidV7Source source([] { return uint64_t{0x123456789AB}; });
    Uuid full;
    full.bytes = {0x01, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0x7F, 0xFF, 0xBF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    ASSERT_EQ(UuidV7Source::counter_of(full), kCounterEnd - 1);
    // Same millisecond, and also a clock that lags behind: the counter has
    // no room, so the id takes the next millisecond with a fresh seed.
    for (uint64_t clock_ms : {uint64_t{0x0190A1B2C3D4}, uint64_t{0x0190A1B2C300}}) {
        UuidV7Source s([] { return uint64_t{0x123456789AB}; });
        s.resume_after(full);
        const Uuid id = s.next(clock_ms);
        EXPECT_EQ(UuidV7Source::unix_ms_of(id), 0x0190A1B2C3D5u);
        EXPECT_EQ(UuidV7Source::counter_of(id), 0x123456789ABu & kSeedMask);
        EXPECT_LT(full, id);
        EXPECT_LT(full.text(), id.text());
    }
    // One below the end still counts within the millisecond.
    Uuid almost = full;
    almost.bytes[11] = 0xFE;
    source.resume_after(almost);
    const Uuid id = source.next(0x0190A1B2C3D4);
    EXPECT_EQ(UuidV7Source::unix_ms_of(id), 0x0190A1B2C3D4u);
    EXPECT_EQ(UuidV7Source::counter_of(id), kCounterEnd - 1);
}

TEST(Uuid, Version7IncreasesStrictlyAcrossThreads) {
    // One millisecond shared by all threads: the ids are exactly the seed
    // counted up once per id, whichever thread took which.
    UuidV7Source source([] { return uint64_t{1000}; });
    const Uuid seed = source.next(42);
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    std::vector<std::vector<Uuid>> made(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) made[t].push_back(source.next(42));
            });
        for (auto& t : threads) t.join();
    }
    std::set<uint64_t> counters;
    for (const auto& list : made)
        for (size_t i = 0; i < list.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(list[i - 1], list[i]);
            }
            counters.insert(UuidV7Source::counter_of(list[i]));
        }
    ASSERT_EQ(counters.size(), size_t{kThreads * kEach});
    EXPECT_EQ(*counters.begin(), UuidV7Source::counter_of(seed) + 1);
    EXPECT_EQ(*counters.rbegin(), UuidV7Source::counter_of(seed) + kThreads * kEach);

    // The process's own source: each thread's ids increase strictly, none
    // repeats, and the time in them is the wall clock's.
    const int64_t before = Clock::unix_ms();
    std::vector<std::vector<Uuid>> own(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) own[t].push_back(Uuid::v7());
            });
        for (auto& t : threads) t.join();
    }
    const int64_t after = Clock::unix_ms();
    std::set<Uuid> all;
    for (const auto& list : own)
        for (size_t i = 0; i < list.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(list[i - 1].text(), list[i].text());
            }
            EXPECT_TRUE(all.insert(list[i]).second);
            EXPECT_EQ(list[i].version(), 7);
            EXPECT_TRUE(list[i].has_rfc_variant());
            EXPECT_GE(UuidV7Source::unix_ms_of(list[i]), static_cast<uint64_t>(before));
        }
    // The counter may run a few milliseconds ahead of a busy clock, never
    // far (2^41 ids at least before it must move on).
    EXPECT_LE(UuidV7Source::unix_ms_of(*all.rbegin()), static_cast<uint64_t>(after) + 1);
}

TEST(Uuid, Version7OfTheProcessFollowsTheClock) {
    const Uuid a = Uuid::v7();
    const Uuid b = Uuid::v7();
    EXPECT_LT(a, b);
    EXPECT_LE(timestamp_of(a), timestamp_of(b));
}

}  // namespace
}  // namespace mendrel
