/*
 * Holds the JSON reader and writer to exact behaviour: error texts with their positions, the
 * nesting limit, number kinds, string escapes and the compact output form. Most tests parse a
 * short text and compare the tree or the written text. The last one edits a valid document at
 * random, and expects each result either to survive a write and reparse or to fail with a
 * positioned error.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/record.hpp"

using namespace mendrel::json;

namespace {

// Catches ReadError alone, so any other exception leaves the helper and fails the test.
std::string parse_error(std::string_view text) {
    try {
        parse(text);
    } catch (const ReadError& e) {
        return e.display();
    }
    return "ok";
}

}  // namespace

TEST(JsonReader, SyntaxErrorsCarryTheirMessageAndPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[1]\n\n  x", "trailing characters at line 3 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(JsonReader, NestingLimitIs127Levels) {
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_EQ(parse_error(ok), "ok");
    std::string deep = std::string(128, '[') + std::string(128, ']');
    // The 128th bracket is the one refused, hence column 128.
    EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
    // Skipped values have no limit of their own.
    const std::string skipped = "{\"x\":" + std::string(500, '[') + std::string(500, ']') + "}";
    // Drives the reader by hand, in the order an object needs: skip whitespace, take the `{`, read
    // the key, take the colon, then deal with the value. `first` starts true because no comma
    // comes before the first key.
    TextReader r(skipped);
    r.parse_whitespace();
    r.eat();
    bool first = true;
    ASSERT_EQ(r.map_next_key(first), "x");
    r.parse_object_colon();
    EXPECT_NO_THROW(r.ignore_value());
}

// Integers stay integers as long as they fit in 64 bits: 2^64-1 is unsigned and one more becomes a
// float; -2^63 is signed and one less becomes a float. A fraction makes a float even when the
// value is whole.
TEST(JsonReader, NumbersKeepTheirKind) {
    EXPECT_TRUE(parse("18446744073709551615").is_number_unsigned());
    EXPECT_TRUE(parse("18446744073709551616").is_number_float());
    EXPECT_EQ(parse("-9223372036854775808").get<int64_t>(), INT64_MIN);
    EXPECT_TRUE(parse("-9223372036854775809").is_number_float());
    // The minus sign of a zero is dropped.
    EXPECT_TRUE(parse("-0").is_number_unsigned());
    EXPECT_TRUE(parse("1.0").is_number_float());
    // Too small a number rounds to zero, whereas one too large, such as 1e999, is an error.
    EXPECT_DOUBLE_EQ(parse("1e-400").get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(parse("0.1").get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(parse("123456789012345678901234567890").get<double>(), 1.2345678901234568e29);
}

TEST(JsonReader, StringsAndKeys) {
    auto v = parse(R"({"b":1,"a":2,"\u0061b":3,"a":4,"s":"\ud83d\ude00\/\t"})");
    EXPECT_EQ(write(v), "{\"a\":4,\"ab\":3,\"b\":1,\"s\":\"\xF0\x9F\x98\x80/\\t\"}");
}

TEST(JsonReader, LossySurrogatesBecomeReplacementCharacters) {
    ReaderOptions lossy{.lossy_surrogates = true};
    // The expected text is split in two literals because a C++ hex escape takes every hex digit
    // that follows, and would swallow the `b`.
    EXPECT_EQ(parse(R"("a\ud83db")", lossy).get<std::string>(), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(parse(R"("\udc00")", lossy).get<std::string>(), "\xEF\xBF\xBD");
    EXPECT_EQ(parse(R"("\ud83d\ud83d\ude00")", lossy).get<std::string>(), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
    EXPECT_EQ(parse(R"("\ud83d\n")", lossy).get<std::string>(), "\xEF\xBF\xBD\n");
}

// Whole floats keep ".0" so that they read back as floats. NaN has no JSON form and is written as
// null. Control bytes such as 0x01 are escaped, while 0x7f and UTF-8 bytes pass unchanged.
TEST(JsonWriter, CompactFormWithShortestFloats) {
    Json v = Json::object();
    v["f"] = 1280.0;
    v["g"] = 1e16;
    v["h"] = 0.00001234;
    v["i"] = -1.5e-7;
    v["n"] = Json(-3);
    v["u"] = Json(uint64_t{18446744073709551615ULL});
    v["s"] = std::string("q\"\\\x01\x7f\xc3\xa9");
    v["nan"] = std::nan("");
    EXPECT_EQ(write(v),
              "{\"f\":1280.0,\"g\":1e16,\"h\":0.00001234,\"i\":-1.5e-7,\"n\":-3,\"nan\":null,"
              "\"s\":\"q\\\"\\\\\\u0001\x7f\xc3\xa9\",\"u\":18446744073709551615}");
    // Compares texts and not trees, because the NaN comes back as null and the trees would differ.
    EXPECT_EQ(write(parse(write(v))), write(v));
}

TEST(JsonReader, DescriptionsOfFoundValues) {
    EXPECT_EQ(Unexpected::of(parse("null")).describe(), "null");
    EXPECT_EQ(Unexpected::of(parse("true")).describe(), "boolean `true`");
    EXPECT_EQ(Unexpected::of(parse("-5")).describe(), "integer `-5`");
    EXPECT_EQ(Unexpected::of(parse("1280.0")).describe(), "floating point `1280.0`");
    EXPECT_EQ(Unexpected::of(parse("1.8446744073709552e19")).describe(), "floating point `1.8446744073709552e19`");
    // The combining accent U+0301 is shown as an escape, since printed raw it would merge with the
    // character before it.
    EXPECT_EQ(Unexpected::of(parse("\"a\\\"\\n\\u0301\"")).describe(), "string \"a\\\"\\n\\u{301}\"");
    EXPECT_EQ(Unexpected::of(parse("[]")).describe(), "sequence");
    EXPECT_EQ(Unexpected::of(parse("{}")).describe(), "map");
}

TEST(JsonReader, MutatedDocumentsFailCleanly) {
    const std::string seed_doc =
        R"({"cases":[{"case":"c1","attempt":1,"test":{"name":"n","timeout":"1m","script":"a\u00e9\ud83d\ude00",)"
        R"("params":{"x":[1,-2,3.5e-3,true,null,{"y":"z"}]}}}],"cancel":["a","b"]})";
    std::mt19937 rng(12345);
    // The last two bytes are not valid UTF-8 on their own. Picks use `sizeof alphabet - 1` to
    // leave out the terminating NUL.
    const char alphabet[] = "{}[]\",:\\u0123456789.eE+-tfnrl \n\x80\xff";
    int ok = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string doc = seed_doc;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // The remainder needs a document that is not empty, which the check at the end of each
            // edit ensures.
            size_t pos = rng() % doc.size();
            switch (rng() % 3) {
                case 0: doc[pos] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                // Removes one to three bytes; erase stops at the end of the string, so a position
                // near the end is fine.
                case 1: doc.erase(pos, 1 + rng() % 3); break;
                default: doc.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            }
            if (doc.empty()) doc = "x";
        }
        try {
            Json v = parse(doc);
            // Whatever reads must write and read back to the same tree.
            EXPECT_EQ(parse(write(v)), v) << doc;
            ++ok;
        } catch (const ReadError& e) {
            EXPECT_TRUE(e.has_position()) << doc;
        }
    }
    // Without this the test would pass even if the reader refused every document.
    EXPECT_GT(ok, 0);
}
