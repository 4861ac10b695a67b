#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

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
        if (c.any_form) EXPECT_EQ(Uuid::parse_any(c.text)->text(), "018f3c2a-7b41-7d2e-9c55-3e0a1b2c4d6f") << c.text;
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

TEST(Uuid, Version7SortsInCreationOrderWithinOneMillisecond) {
    UuidV7Source source;
    const uint64_t ms = 0x0190A1B2C3D4;
    std::vector<Uuid> ids;
    for (int i = 0; i < 2000; ++i) ids.push_back(source.next(ms));
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(timestamp_of(ids[i]), ms);
        EXPECT_EQ(ids[i].version(), 7);
        EXPECT_TRUE(ids[i].has_rfc_variant());
        if (i > 0) {
            EXPECT_LT(ids[i - 1], ids[i]) << i;
            EXPECT_LT(ids[i - 1].text(), ids[i].text()) << i;
        }
    }
    // A later millisecond starts after them; a clock that steps back still
    // gives ids that sort after the last one.
    const Uuid later = source.next(ms + 1);
    EXPECT_EQ(timestamp_of(later), ms + 1);
    EXPECT_LT(ids.back(), later);
    const Uuid stepped_back = source.next(ms - 5);
    EXPECT_LT(later, stepped_back);
    EXPECT_EQ(timestamp_of(stepped_back), ms + 1);
}

TEST(Uuid, Version7OfTheProcessFollowsTheClock) {
    const Uuid a = Uuid::v7();
    const Uuid b = Uuid::v7();
    EXPECT_LT(a, b);
    EXPECT_LE(timestamp_of(a), timestamp_of(b));
}

}  // namespace
}  // namespace mendrel
