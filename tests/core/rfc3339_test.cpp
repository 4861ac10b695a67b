// RFC 3339 instants, and the UUID and timestamp rules of the record reader.

#include "core/rfc3339.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"

namespace mendrel {
namespace {

// A refused text is recorded as a non-fatal failure and a default Timestamp is returned, so the
// caller's remaining cases still run.
Timestamp ts(std::string_view text) {
    auto got = parse_rfc3339(text);
    if (auto* e = std::get_if<std::string>(&got)) ADD_FAILURE() << text << ": " << *e;
    auto* t = std::get_if<Timestamp>(&got);
    return t ? *t : Timestamp{};
}

TEST(Rfc3339, ReadsOffsetsAndFractionsAsTheInstant) {
    struct Case {
        const char* text;
        int64_t seconds;
        uint32_t nanos;
    };
    // The offset is subtracted to reach UTC: 14:30:45+02:00 and 07:00:45-05:30 are both 12:30:45Z.
    // Nanos count forward from the second even before 1970, so 0.75 s before the epoch is -1 and
    // 250000000. A leap second reads as the last nanosecond before the next minute, which keeps it
    // below 1483228800.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0, 0},
        {"2024-02-29T12:30:45Z", 1709209845, 0},
        {"2024-02-29T12:30:45.5Z", 1709209845, 500000000},
        {"2024-02-29t12:30:45.123456789z", 1709209845, 123456789},
        {"2024-02-29T14:30:45+02:00", 1709209845, 0},
        {"2024-02-29T07:00:45-05:30", 1709209845, 0},
        {"1969-12-31T23:59:59.25Z", -1, 250000000},
        {"2016-12-31T23:59:60Z", 1483228799, 999999999},
    };
    for (const auto& c : cases) {
        auto t = ts(c.text);
        EXPECT_EQ(t.seconds, c.seconds) << c.text;
        EXPECT_EQ(t.nanos, c.nanos) << c.text;
    }
}

TEST(Rfc3339, RefusesTextsWithoutOffsetOrBeyondTheForm) {
    // Nine fraction digits are the limit, so the ten here are refused rather than rounded. A dot
    // needs a digit after it, and the offset's hour needs two.
    for (const char* bad : {"2024-02-29T12:30:45", "2024-02-29T12:30:45.1234567891Z", "2024-02-29T12:30:45Zx",
                            "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01",
                            "", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+2:00"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parse_rfc3339(bad))) << bad;
    }
}

TEST(Rfc3339, WritesUtcWithTheFractionOnlyWhenNotZero) {
    // Trailing zeros of the fraction are dropped, leading ones kept: 500000000 gives .5, while 1
    // needs all nine digits.
    EXPECT_EQ(format_rfc3339(Timestamp{1709209845, 0}), "2024-02-29T12:30:45Z");
    EXPECT_EQ(format_rfc3339(Timestamp{1709209845, 500000000}), "2024-02-29T12:30:45.5Z");
    EXPECT_EQ(format_rfc3339(Timestamp{1709209845, 1}), "2024-02-29T12:30:45.000000001Z");
    EXPECT_EQ(format_rfc3339(Timestamp{-1, 250000000}), "1969-12-31T23:59:59.25Z");
    // Round trip through the reader.
    EXPECT_EQ(ts(format_rfc3339(Timestamp{253402300799, 999999999})), (Timestamp{253402300799, 999999999}));
}

TEST(Rfc3339, TimePointsSaturateAtTheClocksEnds) {
    // Years 9999 and 1 lie outside a system_clock that counts 64-bit nanoseconds, which reaches
    // about 292 years either side of 1970. A coarser tick could hold them and would not saturate.
    EXPECT_EQ((Timestamp{253402300799, 0}).time_point(), std::chrono::system_clock::time_point::max());
    EXPECT_EQ((Timestamp{-62135596800, 0}).time_point(), std::chrono::system_clock::time_point::min());
    auto now = std::chrono::system_clock::now();
    EXPECT_EQ(Timestamp::from(now).time_point(), now);
}

// Accepted text yields "ok", so a case that wrongly reads shows up as a message mismatch.
std::string read_error(std::string_view text, bool timestamp) {
    try {
        if (timestamp) json::read_document<json::TimestampText>(text);
        else json::read_document<json::UuidText>(text);
    } catch (const json::ReadError& e) {
        return e.display();
    }
    return "ok";
}

TEST(RecordRules, UuidsReadInEveryForm) {
    const auto want = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
    for (const char* text : {R"("67e55044-10b1-426f-9247-bb680e5fe0c8")", R"("67E55044-10B1-426F-9247-BB680E5FE0C8")",
                             R"("67e5504410b1426f9247bb680e5fe0c8")", R"("{67e55044-10b1-426f-9247-bb680e5fe0c8}")",
                             R"("urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8")",
                             R"("URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8")"})
        EXPECT_EQ(json::read_document<json::UuidText>(text), want) << text;
    // The same rule applied to a JSON value already in memory, with no document text to read.
    EXPECT_EQ(json::UuidText::from(json::Json("67e5504410b1426f9247bb680e5fe0c8")), want);
}

TEST(RecordRules, UuidAndTimestampFailures) {
    struct Case {
        const char* text;
        bool timestamp;
        const char* message;
    };
    // Columns count from 1 and, for a string, end at its closing quote: "abc" with quotes is
    // column 5. The character position in a UUID message leaves the quotes out, so the `g` at 36
    // is reported at column 38.
    const Case cases[] = {
        {R"(12)", false, "invalid type: integer `12`, expected a formatted UUID string at line 1 column 2"},
        {R"(null)", false, "invalid type: null, expected a formatted UUID string at line 1 column 4"},
        {R"("abc")", false,
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 3 at line 1 column 5"},
        {R"("67e55044-10b1-426f-9247-bb680e5fe0cg")", false,
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `g` at 36 at line 1 column 38"},
        {R"("67e5504410b1-426f-9247-bb680e5fe0c8-")", false,
         "UUID parsing failed: invalid group layout: expected groups of 8, 4, 4, 4 and 12 hexadecimal digits at line "
         "1 column 38"},
        {R"(true)", true, "invalid type: boolean `true`, expected a timestamp string at line 1 column 4"},
        {R"("2024-01-01T00:00:00")", true, "premature end of input at line 1 column 21"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text, c.timestamp), c.message) << c.text;
}

}  // namespace
}  // namespace mendrel
