// TOML documents read through the record rules: the document's order, and
// every failure placed where it stands.

#include "documents/toml_record.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

using namespace mendrel;
using namespace mendrel::json;

namespace {

// One field for each kind of presence: `name` must be there, `x` falls back to 0, and `on` stays
// empty when absent.
struct Point {
    std::string name;
    uint32_t x = 0;
    std::optional<bool> on;
    // The description is built once, on the first call, and handed out by reference. The order of
    // its fields also gives the positions when a record is written as an array, so reordering them
    // changes what `["m", 3, true]` means.
    static const RecordDesc<Point>& desc() {
        static const RecordDesc<Point> d{
            "Point",
            {
                field<&Point::name, Str>("name", Presence::required),
                field<&Point::x, U32>("x", Presence::defaulted),
                field<&Point::on, Opt<Bool>>("on", Presence::optional),
            },
            Unknown::skip,
        };
        return d;
    }
};

// Returns the displayed error of a read as an R. A read that succeeds gives "(no error)", which
// equals no expected text and so shows up as a mismatch; exceptions of other types are not caught
// here.
template <class R>
std::string failure(std::string_view text) {
    try {
        documents::toml::read_document<R>(text);
    } catch (const Error& e) {
        return e.display();
    }
    return "(no error)";
}

}  // namespace

TEST(TomlRecord, ReadsTablesAndArraysAsRecords) {
    // The same record is written as an inline table, as an array by position and under a table
    // header. The key `other` is unknown to Point and is skipped, although its date would fit none
    // of the fields.
    auto points = documents::toml::read_document<MapOf<Nested<Point>>>(
        "a = { name = \"n\", x = 2, other = 1979-05-27 }\n"
        "b = [\"m\", 3, true]\n"
        "[c]\nname = \"k\"\n");
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points.at("a").x, 2u);
    EXPECT_FALSE(points.at("a").on);
    EXPECT_EQ(points.at("b").name, "m");
    EXPECT_EQ(points.at("b").on, true);
    EXPECT_EQ(points.at("c").x, 0u);

    // Rules without a node reading of their own read the JSON form.
    auto any = documents::toml::read_document<MapOf<Any>>("a = [1, -2, 1.5, { b = 'c' }]\n");
    EXPECT_EQ(any.at("a"), Json::parse(R"([1, -2, 1.5, {"b": "c"}])"));
}

TEST(TomlRecord, FailuresArePlaced) {
    using Points = MapOf<Nested<Point>>;
    struct Case {
        std::string got;
        std::string want;
    };
    const std::vector<Case> cases = {
        {failure<Points>("a = []"), "invalid length 0, expected struct Point with 3 elements at line 1 column 5"},
        {failure<Points>("a = [\"n\", 1, true, 4]"),
         "invalid length 4, expected fewer elements in array at line 1 column 5"},
        {failure<Points>("a = [\"n\", \"x\"]"), "invalid type: string \"x\", expected u32 at line 1 column 11"},
        {failure<Points>("a = { x = 1 }"), "missing field `name` at line 1 column 5"},
        {failure<Points>("a = 12:00"), "invalid type: datetime, expected struct Point at line 1 column 5"},
        // The document's order decides which failure comes first.
        {failure<MapOf<Str>>("b = 1\na = 2"), "invalid type: integer `1`, expected a string at line 1 column 5"},
        {failure<MapOf<Str>>("a = { b = 12:00 }"), "invalid type: map, expected a string at line 1 column 5"},
        {failure<MapOf<ListOf<Str>>>("a = [\n  'x',\n  07:00,\n]"),
         "invalid type: datetime, expected a string at line 3 column 3"},
        {failure<MapOf<Any>>("a = [07:00]"), "invalid type: sequence, expected any valid JSON value at line 1 column 5"},
        {failure<ListOf<Str>>("a = 1"), "invalid type: map, expected a sequence at line 1 column 1"},
        // Syntax errors, placed by character.
        {failure<MapOf<Str>>("\u00e9 = 1"), "invalid key at line 1 column 1"},
        {failure<MapOf<Str>>("'\u00e9' = \"\u00e9\" x"), "expected a line break after the value at line 1 column 11"},
        {failure<MapOf<Str>>("a = \"\\q\""), "invalid escape sequence at line 1 column 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // The brackets are balanced, so depth is the only thing wrong with this document. The check
    // leaves the column open and pins the limit and the line.
    std::string deep = "a = " + std::string(200, '[') + std::string(200, ']');
    EXPECT_TRUE(failure<MapOf<Any>>(deep).starts_with("nesting deeper than 128 at line 1 column ")) << failure<MapOf<Any>>(deep);
}

// Editors on Windows open a document with a byte order mark: it reads as
// without it, and failures are placed as if it were not there.
TEST(TomlRecord, AByteOrderMarkAtTheStartIsNotPartOfTheDocument) {
    // The UTF-8 form of the mark is three bytes; counted in, they would shift the columns expected
    // below.
    const std::string bom = "\xEF\xBB\xBF";
    auto points = documents::toml::read_document<MapOf<Nested<Point>>>(bom + "[a]\nname = \"n\"\n");
    EXPECT_EQ(points.at("a").name, "n");
    // One failure from the record rules and one from the syntax, since both have to leave the mark
    // out of their columns.
    EXPECT_EQ(failure<MapOf<Str>>(bom + "a = 1"), "invalid type: integer `1`, expected a string at line 1 column 5");
    EXPECT_EQ(failure<MapOf<Str>>(bom + "a = \"\\q\""), "invalid escape sequence at line 1 column 6");
    // Only at the very start: anywhere else it is no key.
    EXPECT_EQ(failure<MapOf<Str>>("a = 'x'\n" + bom + "b = 'y'"), "invalid key at line 2 column 1");
    // Only one mark is dropped. The second becomes the first character of the document and is
    // refused as a key at column 1.
    EXPECT_EQ(failure<MapOf<Str>>(bom + bom + "a = 'x'"), "invalid key at line 1 column 1");
}
