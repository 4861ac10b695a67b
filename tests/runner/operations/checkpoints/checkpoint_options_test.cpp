// Table expectations with the table comparison, and ignore regions: every
// refusal word for word and the comparison's texts.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/operations/checkpoints/checkpoint_options.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Exercises two option parsers and the table comparison as plain functions, with no page, desktop
// or clock involved. JSON text goes through parse into parse_table_expectation or
// parse_ignore_regions. A refused result is unpacked by refusal; an accepted one is read field by
// field or handed to compare_table, which answers nullopt for a match and a single text for a
// mismatch. The texts are compared whole, so a changed quote, separator or word fails a test.
Json parse(const char* text) { return Json::parse(text); }

// The kind is checked with EXPECT, so the message is still returned after a wrong kind and both
// differences show up in one run. A malformed argument has to be Kind::Error, not the Kind::Fail
// of an expectation that was not met.
std::string refusal(const StepError& e) {
    EXPECT_EQ(e.kind, StepError::Kind::Error) << e.message;
    return e.message;
}

TEST(CheckpointOptions, TableExpectationRefusals) {
    // Unknown fields are reported before the types of known ones: headers 1 together with color
    // complains about color. Field names are case sensitive, so minrows is unknown. A field set to
    // null counts as not given, which is why two nulls end in "specify at least one". For minRows
    // the written form matters too: 2.0 is refused although its value is whole.
    const std::pair<const char*, const char*> cases[] = {
        {"null", "expectTable needs an expectation object such as { headers, rows, minRows, containsRow }"},
        {"[]", "expectTable needs an expectation object such as { headers, rows, minRows, containsRow }"},
        {"{}", "expectTable: specify at least one of headers, rows, minRows, or containsRow"},
        {R"({"headers":null,"rows":null})", "expectTable: specify at least one of headers, rows, minRows, or containsRow"},
        {R"({"headers":1,"color":"red"})", R"(expectTable: unknown field "color" (known: headers, rows, minRows, containsRow))"},
        {R"({"minrows":1})", R"(expectTable: unknown field "minrows" (known: headers, rows, minRows, containsRow))"},
        {R"({"headers":"A"})", "expectTable: headers must be an array of strings"},
        {R"({"headers":["A",1]})", "expectTable: headers entries must be strings, not 1"},
        {R"({"headers":["A",{"x":[null]}]})", R"(expectTable: headers entries must be strings, not {"x":[null]})"},
        {R"({"containsRow":["a",{"secret":"pw"}]})", "expectTable: containsRow entries must be plain strings, never secrets"},
        {R"({"containsRow":[{"secret":null}]})", "expectTable: containsRow entries must be plain strings, never secrets"},
        {R"({"rows":[["a"],"b"]})", "expectTable: rows[1] must be an array of strings"},
        {R"({"rows":[["a"],[1]]})", "expectTable: rows[1] entries must be strings, not 1"},
        {R"({"rows":{"0":["a"]}})", "expectTable: rows must be an array of string arrays"},
        {R"({"minRows":2.5})", "expectTable: minRows must be a non-negative integer"},
        {R"({"minRows":2.0})", "expectTable: minRows must be a non-negative integer"},
        {R"({"minRows":-1})", "expectTable: minRows must be a non-negative integer"},
        {R"({"minRows":"3"})", "expectTable: minRows must be a non-negative integer"},
        // the first field in key order decides
        {R"({"rows":"x","headers":"y"})", "expectTable: headers must be an array of strings"},
    };
    for (const auto& [value, message] : cases) {
        auto r = parse_table_expectation(parse(value));
        // ASSERT and not EXPECT, because the next line takes the error out of the result, and an
        // accepted expectation has none.
        ASSERT_FALSE(r.ok()) << value;
        EXPECT_EQ(refusal(r.error()), message) << value;
    }
    // Presence decides, not content: zero as minRows and an empty headers list are both real
    // expectations. The cell " a " keeps its spaces, so the parser does not trim.
    auto ok = parse_table_expectation(parse(R"({"minRows":0,"headers":[],"containsRow":[" a "]})"));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value().min_rows, 0u);
    EXPECT_EQ(ok.value().headers, std::vector<std::string>{});
    EXPECT_EQ(ok.value().contains_row, std::vector<std::string>{" a "});
    // A field that was not given stays an empty optional. That differs from the empty list in
    // headers, which demands a table without headers.
    EXPECT_FALSE(ok.value().rows);
    // A null minRows is treated as absent, while the empty rows list next to it is enough to
    // satisfy the rule that one field must be given.
    EXPECT_EQ(parse_table_expectation(parse(R"({"minRows":null,"rows":[]})")).value().min_rows, std::nullopt);
}

TEST(CheckpointOptions, TableComparison) {
    using Rows = std::vector<std::vector<std::string>>;
    desktop::TableData table{{"Name", "Qty"}, Rows{{"apple", "3"}, {"pear", "5"}}};
    // Takes value() without looking at ok(), so each expectation passed in must be one the parser
    // accepts.
    auto compare = [&](const char* expectation, const desktop::TableData& t) {
        return compare_table(parse_table_expectation(parse(expectation)).value(), t);
    };
    // All four fields hold at once. The table has exactly two rows and minRows is 2, so the bound
    // is inclusive. The line break inside the raw string is plain JSON whitespace.
    EXPECT_EQ(compare(R"({"headers":["Name","Qty"],"rows":[["apple","3"],["pear","5"]],"minRows":2,
                         "containsRow":["pear","5"]})", table), std::nullopt);
    EXPECT_EQ(compare(R"({"minRows":0})", desktop::TableData{}), std::nullopt);

    // Parts are joined by "; " in a fixed order: headers, row counts, rows, containsRow. Row and
    // column numbers start at 0. Single header cells are compared only when both lists have the
    // same length, so ["Name"] against two headers gets no "(col ...)" part. Likewise a row of
    // another width is shown whole, not cell by cell. Cells must be equal exactly: "5 " is not
    // "5", and "Apple" is not "apple".
    const std::pair<const char*, const char*> cases[] = {
        {R"({"headers":["Name"]})", R"(headers mismatch: expected ["Name"], got ["Name", "Qty"])"},
        {R"({"headers":["Name","Qty","X"]})", R"(headers mismatch: expected ["Name", "Qty", "X"], got ["Name", "Qty"])"},
        {R"({"headers":["Name","qty"]})",
         R"(headers mismatch: expected ["Name", "qty"], got ["Name", "Qty"] (col 1: expected "qty", got "Qty"))"},
        {R"({"minRows":3})", "expected at least 3 rows, got 2"},
        {R"({"rows":[["apple","4"],["pear","5"]]})", R"(row 0 col 1 ("Qty"): expected "4", got "3")"},
        {R"({"rows":[["apple","3"],["pear","5 "]]})", R"(row 1 col 1 ("Qty"): expected "5 ", got "5")"},
        {R"({"rows":[["apple"]]})",
         R"(row count mismatch: expected 1 rows, got 2; row 0: expected 1 cols ["apple"], got 2 cols ["apple", "3"])"},
        {R"({"containsRow":["pear","6"]})", R"(no row matched ["pear", "6"] (checked 2 rows; closest row 1 was ["pear", "5"]))"},
        {R"({"minRows":5,"headers":["A"],"containsRow":["Apple"]})",
         R"(headers mismatch: expected ["A"], got ["Name", "Qty"] (col 0: expected "A", got "Name"); expected at least 5 rows, got 2; )"
         R"(no row matched ["Apple"] (checked 2 rows; closest row 1 was ["pear", "5"]))"},
    };
    for (const auto& [expectation, message] : cases) EXPECT_EQ(compare(expectation, table), message) << expectation;

    // A cell beyond the header cells has no label.
    desktop::TableData wide{{"A"}, Rows{{"1", "2"}}};
    EXPECT_EQ(compare(R"({"rows":[["1","x"]]})", wide), R"(row 0 col 1: expected "x", got "2")");
    // Eight differing cells: five are listed.
    desktop::TableData eight{{}, Rows{{"a", "b", "c", "d"}, {"e", "f", "g", "h"}, {"i"}}};
    // Row 0 gives four differences and row 1 the fifth, so cols 1 to 3 of row 1 go unlisted. The
    // row count text does not use up one of the five places. Row 2 has no wanted counterpart and
    // appears in the count only.
    EXPECT_EQ(compare(R"({"rows":[["1","2","3","4"],["5","6","7","8"]]})", eight),
              "row count mismatch: expected 2 rows, got 3; "
              R"(row 0 col 0: expected "1", got "a"; row 0 col 1: expected "2", got "b"; )"
              R"(row 0 col 2: expected "3", got "c"; row 0 col 3: expected "4", got "d"; )"
              R"(row 1 col 0: expected "5", got "e")");
    // No rows; ties go to the last row; an empty wanted row.
    EXPECT_EQ(compare(R"({"containsRow":["a"]})", desktop::TableData{{"H"}, {}}),
              R"(no row matched ["a"] (checked 0 rows; table has 0 rows))");
    // Both rows hold the wanted "a" and neither holds "b", so they are equally close and row 1,
    // the later one, is named.
    desktop::TableData ties{{}, Rows{{"a", "c"}, {"a", "d"}}};
    EXPECT_EQ(compare(R"({"containsRow":["a","b"]})", ties),
              R"(no row matched ["a", "b"] (checked 2 rows; closest row 1 was ["a", "d"]))");
    EXPECT_EQ(compare(R"({"containsRow":[]})", ties), R"(no row matched [] (checked 2 rows; closest row 1 was ["a", "d"]))");
    // An empty wanted row matches only a row without cells. If containsRow merely asked that each
    // wanted cell be present, the line before would have matched too.
    EXPECT_EQ(compare(R"({"containsRow":[]})", desktop::TableData{{}, Rows{{"x"}, {}}}), std::nullopt);
    // The closest row is the one most like the asked row, its cells found
    // in other columns too: the row holding Apple, not the last row.
    desktop::TableData fruit{{"#", "Name", "Qty"}, Rows{{"1", "Apple", "3"}, {"2", "Pear", "5"}}};
    // The wanted cell stands in column 0 of the request but column 1 of the table. Comparing by
    // position alone would find nothing in either row, and the tie would go to row 1. It is still
    // no match, since a row has to be equal as a whole.
    EXPECT_EQ(compare(R"({"containsRow":["Apple"]})", fruit),
              R"(no row matched ["Apple"] (checked 2 rows; closest row 0 was ["1", "Apple", "3"]))");
    // Each row holds one of the wanted cells, "3" in row 0 and "Pear" in row 1; row 1 is the one
    // named.
    EXPECT_EQ(compare(R"({"containsRow":["Pear","3"]})", fruit),
              R"(no row matched ["Pear", "3"] (checked 2 rows; closest row 1 was ["2", "Pear", "5"]))");
    // Quoting of odd characters in the texts.
    desktop::TableData odd{{"Tab\there"}, Rows{}};
    // The header holds a real tab, while the raw string expects a backslash and a t. Without that
    // escaping the two sides of the message would look almost alike.
    EXPECT_EQ(compare(R"({"headers":["Tab here"]})", odd),
              R"(headers mismatch: expected ["Tab here"], got ["Tab\there"] (col 0: expected "Tab here", got "Tab\there"))");
}

TEST(CheckpointOptions, IgnoreRegions) {
    // Fractions are rounded to the nearest whole number with halves going up: 10.5 becomes 11, 2.5
    // becomes 3 and 2.4 becomes 2. Rounding halves to even would give 10 and 2 instead. The second
    // region lists its keys in another order and uses -0.0, which counts as non-negative.
    auto regions = parse_ignore_regions(parse(R"([{"x":10.5,"y":0,"width":5,"height":2.4},
                                                  {"height":4294967295,"width":0,"y":-0.0,"x":2.5}])"));
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // good result.
    ASSERT_TRUE(regions.ok()) << regions.error().message;
    ASSERT_EQ(regions.value().size(), 2u);
    const auto& a = regions.value()[0];
    EXPECT_EQ(std::vector<uint32_t>({a.x, a.y, a.width, a.height}), std::vector<uint32_t>({11, 0, 5, 2}));
    const auto& b = regions.value()[1];
    // 4294967295 is the largest uint32_t and must come through unchanged. A width of 0 is allowed.
    EXPECT_EQ(std::vector<uint32_t>({b.x, b.y, b.width, b.height}), std::vector<uint32_t>({3, 0, 0, 4294967295u}));
    EXPECT_TRUE(parse_ignore_regions(Json::array()).value().empty());

    // The range is checked before rounding: 4294967295.4 is refused although it would round to the
    // largest allowed value. An absent field, a null and a string all get the same text, so null
    // does not mean "not given" here as it does in a table expectation. In the last case the
    // unknown "w" is reported ahead of the bad x and the absent fields.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"x":1})", "expectImage: ignoreRegions must be an array of { x, y, width, height } objects"},
        {"[1]", "expectImage: ignoreRegions[0] must be an object"},
        {R"([{"x":0,"y":0,"width":1,"height":1},null])", "expectImage: ignoreRegions[1] must be an object"},
        {R"([{"x":0,"y":0,"width":1}])", "expectImage: ignoreRegions[0].height must be a non-negative number"},
        {R"([{"x":0,"y":0,"width":4294967295.4,"height":1}])", "expectImage: ignoreRegions[0].width must be a non-negative number"},
        {R"([{"x":-1,"y":0,"width":1,"height":1}])", "expectImage: ignoreRegions[0].x must be a non-negative number"},
        {R"([{"x":"1","y":0,"width":1,"height":1}])", "expectImage: ignoreRegions[0].x must be a non-negative number"},
        {R"([{"x":0,"y":null,"width":1,"height":1}])", "expectImage: ignoreRegions[0].y must be a non-negative number"},
        {R"([{"w":-5,"x":"bad"}])", R"(expectImage: ignoreRegions[0] unknown field "w" (known: x, y, width, height))"},
    };
    for (const auto& [value, message] : cases) {
        auto r = parse_ignore_regions(parse(value));
        ASSERT_FALSE(r.ok()) << value;
        EXPECT_EQ(refusal(r.error()), message) << value;
    }
}

}  // namespace
}  // namespace mendrel::runner
