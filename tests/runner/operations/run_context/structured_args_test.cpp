// The window-dismiss rules and the files of an upload.

#include "runner/operations/run_context/structured_args.hpp"

#include <gtest/gtest.h>

namespace mendrel::runner {
namespace {

using json::Json;

std::string failure_of(const StepError& e) { return e.message; }

// Each text is parsed as JSON and read as a rule list. An empty list is valid, while null or a
// single rule outside an array gets the usage text.
TEST(StructuredArgs, DismissRules) {
    const std::string usage = "dismissWindows takes an array of rules such as [{ window: \"…\", click: … }]";
    struct Case {
        const char* rules;
        std::string failure;  // empty: read
    };
    // A window of blanks counts as empty, and a null click as absent. Unknown fields are reported
    // before the missing window, and of zeta and alpha it is alpha that is named, although zeta is
    // written first.
    const Case cases[] = {
        {"null", usage},
        {R"({"window":"x","press":"Enter"})", usage},
        {R"("x")", usage},
        {"[]", ""},
        {"[{}]", "dismissWindows rule requires a non-empty string field window"},
        {R"([{"window":"   ","press":"Enter"}])", "dismissWindows rule requires a non-empty string field window"},
        {R"([{"zeta":1,"alpha":2}])", "unknown dismissWindows rule field \"alpha\" (known: window, click, press)"},
        {R"([{"window":"W","click":null}])", "dismissWindows rule requires click or press"},
        {R"([{"window":"W","press":""}])", "dismissWindows rule field press must be a non-empty string"},
        {R"([1])", "each dismissWindows rule must be an object with window and click or press"},
        {R"([{"window":"W","click":[{"text":"OK"}]}])", "dismissWindows click: "},
        {R"([{"window":"W","click":{"css":"#ok"}}])", "dismissWindows click: "},
        {R"([{"window":" W ","click":{"role":"button","name":"OK"},"press":"Escape"}])", ""},
    };
    for (const auto& c : cases) {
        auto r = parse_dismiss_rules(json::parse(c.rules));
        if (c.failure.empty()) {
            EXPECT_TRUE(r.ok()) << c.rules;
        } else {
            ASSERT_FALSE(r.ok()) << c.rules;
            // The expected text is a prefix, so a case can leave out the detail that a nested
            // selector error adds.
            EXPECT_TRUE(failure_of(r.error()).starts_with(c.failure)) << c.rules << ": " << failure_of(r.error());
            // A prefix ending in ": " promises a detail, so the message must be longer than the
            // prefix.
            if (c.failure.ends_with(": ")) { EXPECT_GT(failure_of(r.error()).size(), c.failure.size()); }
        }
    }
    auto rules = parse_dismiss_rules(
        json::parse(R"([{"window":" W ","click":{"role":"button","name":"OK"},"press":"Escape"}])"));
    ASSERT_TRUE(rules.ok());
    ASSERT_EQ(rules.value().size(), 1u);
    // Blanks matter only for the emptiness check: the window text is kept as written, with its
    // outer spaces.
    EXPECT_EQ(rules.value()[0].window, " W ");
    EXPECT_EQ(rules.value()[0].press, "Escape");
    ASSERT_TRUE(rules.value()[0].click);
    EXPECT_EQ(rules.value()[0].click->name, "OK");
}

// An upload item is either a name looked up in the test's files or an object that brings its own
// content.
TEST(StructuredArgs, UploadFiles) {
    TestFiles files;
    files["a.txt"] = {documents::FileContent::Kind::Text, "hello"};
    // 3 << 20 is 3145728 bytes, three times the bound on files made by a script. It still uploads
    // below, because the test's own files do not count towards that bound.
    files["big.bin"] = {documents::FileContent::Kind::Text, std::string(3 << 20, 'x')};
    // Not valid base64. It fails just the upload that names it; the others read with this entry
    // present.
    files["bad.bin"] = {documents::FileContent::Kind::Base64, "@@@"};
    const std::string usage =
        "upload takes a name of the test's files, { name, text } or { name, base64 }, or an array of them ([] clears "
        "the input)";
    // Builds an item made by the script, with n bytes of text.
    auto made = [](size_t n, const char* name) { return Json{{"name", name}, {"text", std::string(n, 'm')}}; };

    // Gives "read" for success, so one string comparison covers both results.
    auto fail = [&](const Json& v) {
        auto r = parse_upload_files(files, v);
        return r.ok() ? std::string("read") : failure_of(r.error());
    };
    EXPECT_EQ(fail(Json()), usage);
    EXPECT_EQ(fail(Json(3)), usage);
    // One item of a wrong type turns the whole array down with the usage text.
    EXPECT_EQ(fail(Json::array({"a.txt", 3})), usage);
    EXPECT_EQ(fail(Json("nope.txt")), "\"nope.txt\" is not one of the test's files");
    EXPECT_EQ(fail(Json::array({"a.txt", "a.txt"})), "two files named \"a.txt\"");
    // Names must be unique across both kinds of item, not just within one.
    EXPECT_EQ(fail(Json::array({"a.txt", made(1, "a.txt")})), "two files named \"a.txt\"");
    EXPECT_TRUE(fail(Json("bad.bin")).starts_with("bad.bin: "));
    EXPECT_NE(fail(Json::object()), "read");
    // 1048576 bytes is exactly 1 MiB, which is still allowed.
    EXPECT_EQ(fail(Json::array({made(1048576, "m.txt"), "big.bin"})), "read");
    // The bound is on the sum of the made files: 1048576 + 1 = 1048577, though neither file
    // exceeds it alone.
    EXPECT_EQ(fail(Json::array({made(1048576, "m.txt"), made(1, "n.txt")})),
              "bounds: the files a script makes are at most 1 MiB per upload (1048577 bytes)");
    // A bad item is reported before the exceeded bound.
    EXPECT_EQ(fail(Json::array({made(1048577, "m.txt"), "nope.txt"})), "\"nope.txt\" is not one of the test's files");

    // An empty array is a valid upload, the one that clears the input, and must not be taken for a
    // missing argument.
    auto empty = parse_upload_files(files, Json::array());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());
    auto read = parse_upload_files(files, Json::array({"a.txt", made(2, "b.txt")}));
    ASSERT_TRUE(read.ok());
    // The files come back in the order given, with named and made ones alike reduced to a name and
    // its bytes.
    EXPECT_EQ(read.value(), (std::vector<UploadFile>{{"a.txt", "hello"}, {"b.txt", "mm"}}));
}

}  // namespace
}  // namespace mendrel::runner
