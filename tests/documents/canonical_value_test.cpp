/*
 * Pins the exact text the canonical writers give for keys, strings, scalars, floats, arrays and
 * inline tables. The tests first call the small writers alone, then canonical_value_text, whose
 * nested output shows the same quoting and number rules at work inside arrays and tables. Each
 * expectation is a full string, so a change in spacing, key order or escape case fails here. No
 * state is shared between the tests.
 */
#include <limits>

#include <gtest/gtest.h>

#include "documents/canonical_value.hpp"

using mendrel::json::Json;
using namespace mendrel::documents;

TEST(CanonicalValue, Keys) {
    EXPECT_EQ(canonical_key_text("a-b_C9"), "a-b_C9");
    EXPECT_EQ(canonical_key_text("a b"), "\"a b\"");
    EXPECT_EQ(canonical_key_text("a.b"), "\"a.b\"");
    EXPECT_EQ(canonical_key_text("é"), "\"é\"");
    EXPECT_EQ(canonical_key_text(""), "\"\"");
}

TEST(CanonicalValue, BasicStrings) {
    EXPECT_EQ(basic_string_text("q\"b\\t\t"), "\"q\\\"b\\\\t\\t\"");
    EXPECT_EQ(basic_string_text("\x1b"), "\"\\u001B\"");
    EXPECT_EQ(basic_string_text("\x7f"), "\"\\u007F\"");
    EXPECT_EQ(basic_string_text("\x0b"), "\"\\u000B\"");
    // U+0085 is two bytes in UTF-8 yet comes out as one escape, so control characters are found by
    // code point. U+00A0 below is no control character and stays as it is.
    EXPECT_EQ(basic_string_text("\u0085"), "\"\\u0085\"");
    EXPECT_EQ(basic_string_text("\b\f\r\n"), "\"\\b\\f\\r\\n\"");
    EXPECT_EQ(basic_string_text("it's é\u00a0"), "\"it's é\u00a0\"");
}

TEST(CanonicalValue, MultiLineStrings) {
    // TOML drops a line feed right after the opening quotes, so the added one does not become part
    // of the value.
    EXPECT_EQ(canonical_string_text("one\ntwo"), "'''\none\ntwo'''");
    EXPECT_EQ(canonical_string_text("one\r\ntwo"), "\"one\\r\\ntwo\"");
    EXPECT_EQ(canonical_string_text("one\ntwo'"), "\"one\\ntwo'\"");
    EXPECT_EQ(canonical_string_text("a'''b\nc"), "\"a'''b\\nc\"");
    EXPECT_EQ(canonical_string_text("tab\there\nx"), "'''\ntab\there\nx'''");
    EXPECT_EQ(canonical_string_text("no line feed"), "\"no line feed\"");
}

TEST(CanonicalValue, Scalars) {
    EXPECT_EQ(canonical_value_text(Json()), "\"\"");
    EXPECT_EQ(canonical_value_text(Json(true)), "true");
    EXPECT_EQ(canonical_value_text(Json(false)), "false");
    EXPECT_EQ(canonical_value_text(Json(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(canonical_value_text(Json(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(canonical_value_text(Json(uint64_t(0))), "0");
    EXPECT_EQ(canonical_value_text(Json(int64_t(-1))), "-1");
}

TEST(CanonicalValue, Floats) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},       {0.1, "0.1"},        {1e16, "1e16"},       {0.0001, "0.0001"}, {0.00009, "9e-5"},
        {2.5e20, "2.5e20"}, {-0.0, "-0.0"},      {0.0, "0.0"},         {0.5, "0.5"},       {100.0, "100.0"},
        {123.456, "123.456"}, {1.5e-5, "1.5e-5"}, {-2.5e20, "-2.5e20"}, {1e-7, "1e-7"},    {-1.25, "-1.25"},
        {9999999999999998.0, "9999999999999998.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_float_text(c.v), c.text) << c.text;
    // Doubles just below 1e16 lie 2 apart, so this is the last value before the exponent form
    // starts.
    EXPECT_EQ(canonical_float_text(std::nextafter(1e16, 0)), "9999999999999998.0");
}

TEST(CanonicalValue, ArraysAndTables) {
    EXPECT_EQ(canonical_value_text(Json::array()), "[]");
    EXPECT_EQ(canonical_value_text(Json::array({1, 2})), "[1, 2]");
    EXPECT_EQ(canonical_value_text(Json::object()), "{}");
    EXPECT_EQ(canonical_value_text(Json{{"b", 1}, {"a", 2}}), "{ a = 2, b = 1 }");
    EXPECT_EQ(canonical_value_text(Json{{"format", "x{}"}, {"param", "p"}, {"each", true}}),
              "{ param = \"p\", each = true, format = \"x{}\" }");
    EXPECT_EQ(canonical_value_text(Json{{"where", "w"}, {"targets", "t"}, {"a", 1}}),
              "{ targets = \"t\", where = \"w\", a = 1 }");
    // With targets a number instead of a string, the special order is not used and the keys are
    // sorted by name.
    EXPECT_EQ(canonical_value_text(Json{{"where", "w"}, {"targets", 1}, {"a", 1}}), "{ a = 1, targets = 1, where = \"w\" }");
    EXPECT_EQ(canonical_value_text(Json{{"x", Json{{"y", Json::array({Json::object()})}}}}), "{ x = { y = [{}] } }");
    EXPECT_EQ(inline_table_text(Json::object(), {}), "{  }");
    // The listed names come first in the order given, "x" is skipped because the table lacks it,
    // and the remaining "b" follows.
    EXPECT_EQ(ordered_keys(Json{{"a", 1}, {"b", 2}, {"c", 3}}, {"c", "x", "a"}),
              (std::vector<std::string>{"c", "a", "b"}));
}
