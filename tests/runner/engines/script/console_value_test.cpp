// Remote objects, previews, console levels and page lists as texts.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/engines/script/console_value.hpp"

namespace mendrel::runner {
namespace {

// A string's value stands bare, another value is written as JSON, and without a value the
// unserializable form, the description or at last the type name steps in, as it does for a symbol
// that carries nothing else. A type that is missing or no string, like 7, reads as undefined.
// Nodes and errors keep their description even when a preview comes with them.
TEST(ConsoleValue, RemoteObjects) {
    struct Case {
        const char* object;
        const char* text;
    };
    // The JSON value is given with b before a and expected with a first and without spaces,
    // because the parsed object is written with sorted keys; an expected text in the order of the
    // input would fail. In the last row the preview key is present but null: it still takes the
    // place of the description, so the text is empty and not Object.
    const Case cases[] = {
        {R"j({"type":"string","value":"hello"})j", "hello"},
        {R"j({"type":"number","value":42,"description":"42"})j", "42"},
        {R"j({"type":"number","value":0.1})j", "0.1"},
        {R"j({"type":"boolean","value":true})j", "true"},
        {R"j({"type":"object","value":{"b":[1,2],"a":"x"}})j", R"j({"a":"x","b":[1,2]})j"},
        {R"j({"type":"number","unserializableValue":"-0","description":"-0"})j", "-0"},
        {R"j({"type":"bigint","unserializableValue":"12n","description":"12n"})j", "12n"},
        {R"j({"type":"function","description":"function f() {}"})j", "function f() {}"},
        {R"j({"type":"object","subtype":"null","value":null})j", "null"},
        {R"j({"type":"undefined"})j", "undefined"},
        {R"j({})j", "undefined"},
        {R"j({"type":7})j", "undefined"},
        {R"j({"type":"symbol"})j", "symbol"},
        // A preview only serves plain objects and collections.
        {R"j({"type":"object","subtype":"node","description":"div#a","preview":{"type":"object","subtype":"node","description":"div#a"}})j",
         "div#a"},
        {R"j({"type":"object","subtype":"error","description":"Error: boom\n    at x","preview":{"type":"object"}})j",
         "Error: boom\n    at x"},
        {R"j({"type":"object","className":"Object","description":"Object","preview":{"type":"object","description":"Object","overflow":false,
             "properties":[{"name":"a","type":"number","value":"1"},{"name":"b","type":"string","value":"x"}]}})j",
         R"j({a: 1, b: "x"})j"},
        {R"j({"type":"object","description":"Object","preview":null})j", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(render_remote_object(json::parse(c.object)), c.text) << c.object;
}

// The subtype picks the shape. Arrays and typed arrays drop their description and use square
// brackets, maps and sets put theirs before the braces and list entries, and a plain object shows
// its description unless that is Object, empty or missing. Dates and regular expressions are their
// description alone. An overflow adds an ellipsis as the last item.
TEST(ConsoleValue, Previews) {
    struct Case {
        const char* preview;
        const char* text;
    };
    // Under an array a name of digits is an index and is dropped, but length is kept: the names 0
    // and length give [1, length: 3]. An empty name is dropped as well, hence [7]. The weakmap
    // text starts with a space because its missing description is joined as empty text, and its
    // braces are empty because an entry with a key and no value renders as nothing.
    const Case cases[] = {
        {R"j({"type":"object","description":"Object","overflow":true,"properties":[{"name":"a","type":"number","value":"1"}]})j",
         "{a: 1, \u2026}"},
        {R"j({"type":"object","description":"Point","properties":[{"name":"x","type":"number","value":"1"},{"name":"y","type":"number","value":"2"}]})j",
         "Point {x: 1, y: 2}"},
        {R"j({"type":"object","properties":[]})j", "{}"},
        {R"j({"type":"object","description":"","properties":[]})j", "{}"},
        {R"j({"type":"object","subtype":"array","description":"Array(3)","properties":[
             {"name":"0","type":"number","value":"1"},{"name":"1","type":"number","value":"2"},{"name":"2","type":"number","value":"3"}]})j",
         "[1, 2, 3]"},
        {R"j({"type":"object","subtype":"array","properties":[{"name":"0","type":"number","value":"1"},{"name":"length","type":"number","value":"3"}]})j",
         "[1, length: 3]"},
        {R"j({"type":"object","subtype":"typedarray","properties":[{"name":"","type":"number","value":"7"}]})j", "[7]"},
        // Names of digits only count as indices under arrays.
        {R"j({"type":"object","properties":[{"name":"0","type":"number","value":"1"}]})j", "{0: 1}"},
        {R"j({"type":"object","subtype":"map","description":"Map(1)","entries":[
             {"key":{"type":"string","description":"a"},"value":{"type":"number","description":"1"}}]})j",
         "Map(1) {\"a\" => 1}"},
        {R"j({"type":"object","subtype":"set","description":"Set(2)","entries":[{"value":{"type":"number","description":"1"}},
             {"value":{"type":"string","description":"q\""}}],"overflow":true})j",
         "Set(2) {1, \"q\\\"\", \u2026}"},
        {R"j({"type":"object","subtype":"weakmap","entries":[{"key":{"type":"object","description":"Object","properties":[]}}]})j",
         " {}"},
        {R"j({"type":"object","subtype":"date","description":"Mon Jan 01 2024"})j", "Mon Jan 01 2024"},
        {R"j({"type":"object","subtype":"regexp"})j", ""},
        {R"j({"type":"string","description":"s"})j", "\"s\""},
        {R"j({"type":"string"})j", "\"\""},
        {R"j({"type":"number","description":"5"})j", "5"},
        {R"j({})j", ""},
        // A property without a name still shows its colon.
        {R"j({"type":"object","properties":[{"type":"number","value":"1"}]})j", "{: 1}"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_preview(json::parse(c.preview)), c.text) << c.preview;
}

// A property carries its value as ready text, not as a nested preview, so an object's value is its
// class name: Point is kept, while Object shrinks to an ellipsis in braces. Strings are quoted and
// escaped, so a line break in one can't split the output.
TEST(ConsoleValue, PropertyValuesAndEntries) {
    struct Case {
        const char* property;
        const char* text;
    };
    // Where the value is missing the type decides: a string becomes empty quotes, an array an
    // ellipsis in brackets, an object the word object, and a property without a type an empty
    // text.
    const Case cases[] = {
        {R"j({"name":"o","type":"object","value":"Object"})j", "{\u2026}"},
        {R"j({"name":"p","type":"object","value":"Point"})j", "Point"},
        {R"j({"name":"a","type":"object","subtype":"array","value":"Array(2)"})j", "Array(2)"},
        {R"j({"name":"a","type":"object","subtype":"array"})j", "[\u2026]"},
        {R"j({"name":"f","type":"function","subtype":"x","value":""})j", "\u0192"},
        {R"j({"name":"n","type":"object","subtype":"null","value":"null"})j", "null"},
        {R"j({"name":"d","type":"object","subtype":"date","value":"Mon Jan 01"})j", "Mon Jan 01"},
        {R"j({"name":"u","type":"undefined"})j", "undefined"},
        {R"j({"name":"s","type":"string","value":"a\nb"})j", "\"a\\nb\""},
        {R"j({"name":"s","type":"string"})j", "\"\""},
        {R"j({"name":"v","value":"raw"})j", "raw"},
        {R"j({"name":"v"})j", ""},
        {R"j({"name":"o","type":"object"})j", "object"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_property_value(json::parse(c.property)), c.text) << c.property;

    // A key makes it a map's entry with an arrow; a value alone is a set's item. Without a value
    // the result is empty even if there is a key.
    EXPECT_EQ(render_preview_entry(json::parse(R"j({"key":{"type":"number","description":"1"},"value":{"type":"number","description":"2"}})j")),
              "1 => 2");
    EXPECT_EQ(render_preview_entry(json::parse(R"j({"value":{"type":"number","description":"2"}})j")), "2");
    EXPECT_EQ(render_preview_entry(json::parse(R"j({"key":{"type":"number","description":"1"}})j")), "");
    EXPECT_EQ(render_preview_entry(json::parse(R"j({})j")), "");
}

TEST(ConsoleValue, Levels) {
    // Names match in their exact case, so Error and WARN fall to log like the empty name does.
    const std::pair<const char*, const char*> cases[] = {
        {"warn", "warning"}, {"warning", "warning"}, {"info", "info"},       {"error", "error"},
        {"assert", "error"}, {"debug", "debug"},     {"trace", "debug"},     {"verbose", "debug"},
        {"log", "log"},      {"table", "log"},       {"dir", "log"},         {"", "log"},
        {"Error", "log"},    {"WARN", "log"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(console_level(in), out) << in;
}

TEST(ConsoleValue, PagesList) {
    std::string long_title(170, 't');
    // The star goes to the entry whose index equals page. The third entry shows the fallbacks:
    // index -2 becomes 0, and the numeric title and the missing url become empty texts, with the
    // space before the url still written.
    json::Json input = {{"page", 1},
                        {"pages",
                         {{{"index", 0}, {"title", "Start"}, {"url", "https://a.test/"}},
                          {{"index", 1}, {"title", long_title}, {"url", "https://a.test/b"}},
                          {{"index", -2}, {"title", 5}},
                          {{"url", "about:blank"}}}}};
    EXPECT_EQ(render_pages_list(input),
              "  page 0 \"Start\" https://a.test/\n"
              "* page 1 \"" + std::string(160, 't') + "\u2026\" https://a.test/b\n"
              "  page 0 \"\" \n"
              "  page 0 \"\" about:blank\n");
    // A page given as text must not be read as 0, or the first line, page 0, would get the star.
    input["page"] = "1";
    EXPECT_EQ(render_pages_list(input).substr(0, 2), "  ");
    // Page 0 is a real choice and not the same as no page.
    input["page"] = 0;
    EXPECT_EQ(render_pages_list(input).substr(0, 2), "* ");
    EXPECT_EQ(render_pages_list(json::parse(R"j({"pages":{}})j")), "");
    EXPECT_EQ(render_pages_list(json::parse(R"j([])j")), "");
    EXPECT_EQ(render_pages_list(json::parse(R"j({"pages":[]})j")), "");
}

}  // namespace
}  // namespace mendrel::runner
