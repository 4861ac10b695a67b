/*
 * Checks that document records are read from JSON, written back and refused with the exact
 * expected messages. Input takes one of two paths: the value path parses the whole text into a
 * Json and hands that to a reader, while the text path pulls the record straight from a
 * json::TextReader. The helpers at the top turn a thrown json::ReadError into its message, so
 * tables of cases can compare plain strings. Value-path messages carry no position, but text-path
 * messages end in a line and column, so the spelling and spacing of those inputs matter.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "documents/objects/delivered_browser.hpp"
#include "documents/objects/delivered_test.hpp"
#include "documents/objects/files.hpp"
#include "documents/objects/monitor.hpp"
#include "documents/objects/worker.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using json::Json;

namespace {

// Runs a value-path reader on the JSON text and returns "ok" or its message.
template <class Fn>
std::string value_error(const std::string& text, Fn&& fn) {
    try {
        fn(json::parse(text));
    } catch (const json::ReadError& e) {
        // By the time a reader sees a Json, the text offsets are gone, so an error with a position
        // here would mean the wrong path raised it.
        EXPECT_FALSE(e.has_position()) << text;
        return e.display();
    }
    return "ok";
}

// Text-path twin of value_error. The message it returns includes the line and column, and other
// exception types pass through to the test framework.
template <class Fn>
std::string text_error(const std::string& text, Fn&& fn) {
    try {
        json::TextReader r(text);
        fn(r);
        // The check for leftover text must come after fn, which has to consume its record first.
        // Without it, input with extra text after a complete record would return "ok".
        r.end();
    } catch (const json::ReadError& e) {
        return e.display();
    }
    return "ok";
}

std::string browser_error(const std::string& text) {
    return value_error(text, [](Json v) { browser_from_value(std::move(v)); });
}

// For input that should be accepted: a ReadError is not caught here, so it fails the calling test
// instead of becoming a string to compare.
MendrelAgentTest read_test_text(const std::string& text) {
    json::TextReader r(text);
    auto t = deserialize_agent_test(r);
    r.end();
    return t;
}

// The record is thrown away, since the message is what matters. An accepted input shows up as
// "ok", which no failure table expects.
std::string test_text_error(const std::string& text) {
    return text_error(text, [](json::TextReader& r) { deserialize_agent_test(r); });
}

std::string test_value_error(const std::string& text) {
    return value_error(text, [](Json v) { read_agent_test_value(std::move(v)); });
}

// Holds just the four keys a test record cannot do without. Its length matters too: the monitor
// test embeds these 59 characters and expects an error at column 84, after a 24-character prefix
// and before the closing brace.
const std::string kMinimal = R"({"name":"n","timeout":"30s","script":"s","script_hash":"h"})";

}  // namespace

TEST(BrowserRecord, ReadsTheObjectAndArrayForms) {
    Browser b = browser_from_value(json::parse(R"({"startUrl":"https://x.test/"})"));
    EXPECT_EQ(b.start_url, "https://x.test/");
    EXPECT_TRUE(b.allow_hosts.empty() && b.permissions.empty() && b.cookies.empty());
    EXPECT_FALSE(b.viewport || b.locale || b.timezone || b.color_scheme || b.geolocation || b.http_auth);

    // Covers the lenient side of the reader: repeated hosts stay, in their given order, null for
    // an optional field means absent, and whole numbers are accepted as coordinates. Viewport and
    // cookie are given as arrays, matched to fields by position.
    b = browser_from_value(json::parse(R"({"startUrl":"","allowHosts":["b","a","b"],"viewport":[800,600],
        "locale":null,"httpAuth":null,"geolocation":{"latitude":52,"longitude":13},
        "cookies":[["sid","x",null,"/",true,false,"Lax"]]})"));
    EXPECT_EQ(b.allow_hosts, (std::vector<std::string>{"b", "a", "b"}));
    ASSERT_TRUE(b.viewport);
    EXPECT_EQ(b.viewport->width, 800u);
    EXPECT_EQ(b.viewport->height, 600u);
    EXPECT_FALSE(b.viewport->device_scale_factor);
    EXPECT_FALSE(b.viewport->mobile);
    EXPECT_EQ(b.geolocation->latitude, 52.0);
    EXPECT_FALSE(b.geolocation->accuracy);
    ASSERT_EQ(b.cookies.size(), 1u);
    EXPECT_EQ(b.cookies[0].same_site, "Lax");
    EXPECT_FALSE(b.cookies[0].domain);

    // One element is enough in the array form, because the fields after startUrl have defaults.
    // The width on the next line, 4294967295, is the largest u32; the refusal table below uses one
    // more.
    EXPECT_EQ(browser_from_value(json::parse(R"(["s"])")).start_url, "s");
    Viewport vp = viewport_from_value(json::parse(R"({"width":4294967295,"height":1,"deviceScaleFactor":2})"));
    EXPECT_EQ(vp.device_scale_factor, 2.0);
}

// The value path meets keys in byte order, not in the order written, and stops at the first fault.
// In {"Zoom":1,"allowHosts":5} the capital Z sorts before a, so the unknown field is reported; in
// {"startUrl":5,"zoom":1} the wrong type of startUrl comes first. A missing field is reported when
// no key that is present has a fault.
TEST(BrowserRecord, RefusalsNameTheFirstFaultInKeyOrder) {
    // For arrays that are too short, the length in the message is the index of the first element
    // that is needed and absent, not the number given. A cookie ["sid","x"] has two elements, but
    // the one at index 2 may be left out and path at index 3 may not, so the message says 3. With
    // five elements, index 5 has a default and sameSite at index 6 is needed, giving 6.
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {"{}", "missing field `startUrl`"},
        {R"({"cookies":[]})", "missing field `startUrl`"},
        {R"({"startUrl":null})", "invalid type: null, expected a string"},
        {R"({"startUrl":"s","allowHosts":null})", "invalid type: null, expected a sequence"},
        {R"({"startUrl":"s","allowHosts":["a",5]})", "invalid type: integer `5`, expected a string"},
        {R"({"startUrl":"s","viewport":5})", "invalid type: integer `5`, expected struct Viewport"},
        {R"({"startUrl":5,"zoom":1})", "invalid type: integer `5`, expected a string"},
        {R"({"Zoom":1,"allowHosts":5})",
         "unknown field `Zoom`, expected one of `startUrl`, `allowHosts`, `viewport`, `locale`, `timezone`, "
         "`colorScheme`, `permissions`, `geolocation`, `cookies`, `httpAuth`"},
        {R"({"zoom":1})",
         "unknown field `zoom`, expected one of `startUrl`, `allowHosts`, `viewport`, `locale`, `timezone`, "
         "`colorScheme`, `permissions`, `geolocation`, `cookies`, `httpAuth`"},
        {"[]", "invalid length 0, expected struct Browser with 10 elements"},
        {R"(["s",[],null,null,null,null,[],null,[],null,1])", "invalid length 11, expected fewer elements in array"},
        {R"("s")", "invalid type: string \"s\", expected struct Browser"},
        {R"({"startUrl":"s","viewport":{"width":1}})", "missing field `height`"},
        {R"({"startUrl":"s","viewport":{"width":1280.0,"height":1}})",
         "invalid type: floating point `1280.0`, expected u32"},
        {R"({"startUrl":"s","viewport":{"width":-1,"height":1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"startUrl":"s","viewport":{"width":4294967296,"height":1}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"startUrl":"s","viewport":{"width":1,"height":1,"mobile":null}})",
         "invalid type: null, expected a boolean"},
        {R"({"startUrl":"s","cookies":[{"name":"a","value":"b","path":"/","sameSite":"x"}]})",
         "missing field `secure`"},
        {R"({"startUrl":"s","cookies":[{"name":"a","value":"b","secure":true}]})", "missing field `path`"},
        {R"({"startUrl":"s","cookies":[["sid","x"]]})", "invalid length 3, expected struct Cookie with 7 elements"},
        {R"({"startUrl":"s","cookies":[["sid","x",null,"/",true]]})",
         "invalid length 6, expected struct Cookie with 7 elements"},
        {R"({"startUrl":"s","httpAuth":{"user":"u","password":"p"}})", "missing field `hosts`"},
        {R"({"startUrl":"s","geolocation":{"latitude":"52","longitude":1}})",
         "invalid type: string \"52\", expected f64"},
    };
    // The input is streamed after the check because every row fails at this same line, and the
    // text is what tells the rows apart.
    for (const auto& c : cases) EXPECT_EQ(browser_error(c.json), c.message) << c.json;
}

TEST(DesktopAndFiles, ReadersAndTheirMessages) {
    // The third element is left out and becomes an empty list. Leaving a list out is allowed, but
    // giving null for it is refused, as the args case below shows.
    Desktop d = desktop_from_value(json::parse(R"(["calc",["-x"]])"));
    EXPECT_EQ(d.app, "calc");
    EXPECT_EQ(d.args, (std::vector<std::string>{"-x"}));
    EXPECT_TRUE(d.allow_hosts.empty());
    auto desktop_error = [](const char* t) { return value_error(t, [](Json v) { desktop_from_value(std::move(v)); }); };
    EXPECT_EQ(desktop_error(R"({"app":"a","args":null})"), "invalid type: null, expected a sequence");
    EXPECT_EQ(desktop_error(R"({"app":"a","extra":1})"),
              "unknown field `extra`, expected one of `app`, `args`, `allowHosts`");
    EXPECT_EQ(desktop_error("{}"), "missing field `app`");
    EXPECT_EQ(desktop_error("[]"), "invalid length 0, expected struct Desktop with 3 elements");
    EXPECT_EQ(desktop_error(R"(["a",[],[],1])"), "invalid length 4, expected fewer elements in array");

    const std::string file_message = "a file is { text = \"\u2026\" } or { base64 = \"\u2026\" }";
    // Counts characters, not bytes: each ellipsis is one character but three bytes in UTF-8, so
    // the 44 characters take 48 bytes.
    EXPECT_EQ(utf8::count_chars(file_message), 44u);
    EXPECT_EQ(read_file_content(json::parse(R"({"text":""})")), (FileContent{FileContent::Kind::Text, ""}));
    // The base64 text is kept as given and not decoded at this stage, so even "!!" is accepted.
    EXPECT_EQ(read_file_content(json::parse(R"({"base64":"!!"})")), (FileContent{FileContent::Kind::Base64, "!!"}));
    // Whatever is wrong with a file entry, be it both keys, neither, a non-string value, an
    // unknown key or no object at all, the user gets the same sentence describing the two valid
    // shapes.
    for (const char* bad : {R"({"text":"a","base64":"b"})", "{}", R"({"text":5})", R"({"name":"x"})", R"("x")", "null"})
        EXPECT_EQ(value_error(bad, [](Json v) { read_file_content(std::move(v)); }), file_message) << bad;

    EXPECT_EQ(evidence_mode_from_value(Json("trace")), EvidenceMode::trace);
    // A string that is not a known word is quoted back, and case counts. Input that is not a
    // string gets the general sentence instead, including {"trace":null}, a shape that the
    // unmapped mode further down does accept.
    EXPECT_EQ(value_error(R"("TRACE")", [](Json v) { evidence_mode_from_value(std::move(v)); }),
              "evidence \"TRACE\" is not \"off\", \"failure\", \"trace\" or \"always\"");
    for (const char* bad : {"null", "1", R"({"trace":null})"})
        EXPECT_EQ(value_error(bad, [](Json v) { evidence_mode_from_value(std::move(v)); }),
                  "evidence is \"off\", \"failure\", \"trace\" or \"always\"");
}

TEST(DesktopAndFiles, FileRefListsOnTheTextPath) {
    // Unknown keys such as extra are skipped here, whatever value they hold, unlike in a Browser,
    // where they are an error. A size of 0 and an empty hash are accepted as they stand.
    json::TextReader r(R"([{"size":3,"sha256":"abc","extra":[1]},[0,""]])");
    auto refs = read_file_refs(r);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0], (FileRef{3, "abc"}));
    EXPECT_EQ(text_error("[]", [](json::TextReader& r) { EXPECT_TRUE(read_file_refs(r).empty()); }), "ok");
    // For a bad number the column is that of its last character: in this input the minus sign is
    // at column 10 and the digit at 11. For a missing field it is the closing brace, as in the
    // last case of this test.
    EXPECT_EQ(text_error(R"([{"size":-1,"sha256":""}])", [](json::TextReader& r) { read_file_refs(r); }),
              "invalid value: integer `-1`, expected u64 at line 1 column 11");
    EXPECT_EQ(text_error(R"([{"size":1.5,"sha256":""}])", [](json::TextReader& r) { read_file_refs(r); }),
              "invalid type: floating point `1.5`, expected u64 at line 1 column 12");
    EXPECT_EQ(text_error(R"([{"sha256":""}])", [](json::TextReader& r) { read_file_refs(r); }),
              "missing field `size` at line 1 column 14");
}

TEST(AgentTest, MinimalObjectGetsItsDefaults) {
    auto t = read_test_text(kMinimal);
    EXPECT_EQ(t.name, "n");
    EXPECT_EQ(t.evidence, EvidenceMode::failure);
    EXPECT_FALSE(t.browser || t.desktop || t.environment);
    EXPECT_TRUE(t.secrets.empty() && t.params.empty() && t.files.empty());
    // The writer leaves out absent optionals and empty maps, but it does write evidence even when
    // the value came from the default.
    EXPECT_EQ(write_agent_test(t), R"({"name":"n","timeout":"30s","evidence":"failure","script":"s","script_hash":"h"})");
}

// Shows how little the reader judges: timeout may be any string, browser is kept as raw Json, here
// 5, and unknown keys, including Name with a capital, are skipped. A null desktop counts as
// absent.
TEST(AgentTest, FullRecordRoundTrips) {
    const std::string text = R"({"Name":"skipped","name":"n","timeout":"soon","browser":5,"desktop":null,
        "secrets":{"k":"a","k":"b"},"evidence":"always","script":"app.step","script_hash":"h",
        "params":{"b":1,"a":[true],"ab":{"z":1,"y":2}},"environment":"prod",
        "files":{"f.txt":{"text":"hi"},"g.bin":{"base64":"AA=="}},"unknown":{"deep":[1,2,{"x":null}]}})";
    auto t = read_test_text(text);
    EXPECT_EQ(t.timeout, "soon");
    EXPECT_EQ(t.browser, Json(5));
    EXPECT_FALSE(t.desktop);
    // Inside a map a repeated key is allowed and the last value wins. A repeated field of the
    // record itself is an error, as the failure table below shows.
    EXPECT_EQ(t.secrets.at("k"), "b");
    const std::string written = write_agent_test(t);
    // Fields come out in the record's own order, whatever the order of the input, while map keys
    // are sorted at each level: b, a, ab becomes a, ab, b, and z, y inside ab becomes y, z. The
    // text is therefore the same for equal records.
    EXPECT_EQ(written,
              R"({"name":"n","timeout":"soon","browser":5,"secrets":{"k":"b"},"evidence":"always",)"
              R"("script":"app.step","script_hash":"h","params":{"a":[true],"ab":{"y":2,"z":1},"b":1},)"
              R"("environment":"prod","files":{"f.txt":{"text":"hi"},"g.bin":{"base64":"AA=="}}})");
    // The written text must give back an equal record on both paths, so a change to the writer or
    // to either reader has to keep the three in step.
    EXPECT_EQ(read_test_text(written), t);
    EXPECT_EQ(read_agent_test_value(json::parse(written)), t);
}

// The text path reports faults as it meets them, so the order of the text decides, not key order.
// A duplicate is refused once its key is read: in the third row column 18 is the closing quote of
// the second name, and the input can stop before its value. A first value of null still counts as
// seen, as the environment row shows.
TEST(AgentTest, TextPathFailures) {
    // Short arrays report an index here too: ["a","b","c"] fills name, timeout and browser, the
    // next three elements have defaults, and script at index 6 is the first one needed, so the
    // length is 6. Skipped values must still be valid JSON: the [1,} under the unknown key x fails
    // at column 20.
    struct Case {
        std::string json;
        std::string message;
    } cases[] = {
        {"{}", "missing field `name` at line 1 column 2"},
        {R"({"name":"n","script_hash":"h"})", "missing field `timeout` at line 1 column 30"},
        {R"({"name":"n","name":)", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"n","environment":null,"environment":)", "duplicate field `environment` at line 1 column 44"},
        {"5", "invalid type: integer `5`, expected struct MendrelAgentTest at line 1 column 1"},
        {"\n\n\"x\"", "invalid type: string \"x\", expected struct MendrelAgentTest at line 3 column 3"},
        {"[]", "invalid length 0, expected struct MendrelAgentTest with 11 elements at line 1 column 2"},
        {R"(["a","b","c"])", "invalid length 6, expected struct MendrelAgentTest with 11 elements at line 1 column 13"},
        {R"(["a","b",null,null,{},"trace","s"])",
         "invalid length 7, expected struct MendrelAgentTest with 11 elements at line 1 column 34"},
        {R"(["a","b",null,null,{},"trace","s","h",{},null,{},1])", "trailing characters at line 1 column 50"},
        {R"({"name":"n","x":[1,}, "timeout":"t"})", "expected value at line 1 column 20"},
        {R"({"name":"n","secrets":null})", "invalid type: null, expected a map at line 1 column 26"},
        {R"({"name":"n","secrets":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 28"},
        {R"({"name":"n","evidence":null,"x":1})",
         "evidence is \"off\", \"failure\", \"trace\" or \"always\" at line 1 column 27"},
        {R"({"name":"n","evidence":"x"})",
         "evidence \"x\" is not \"off\", \"failure\", \"trace\" or \"always\" at line 1 column 27"},
        {R"({"files":{"a":{"text":1}}})",
         "a file is { text = \"\u2026\" } or { base64 = \"\u2026\" } at line 1 column 25"},
    };
    for (const auto& c : cases) EXPECT_EQ(test_text_error(c.json), c.message) << c.json;
    // Eight elements reach as far as script_hash, the last field without a default, so the three
    // after it can be left out.
    auto arr = read_test_text(R"(["a","b",null,null,{},"trace","s","h"])");
    EXPECT_EQ(arr.evidence, EvidenceMode::trace);
    EXPECT_TRUE(arr.params.empty());
}

TEST(AgentTest, ValuePathFailures) {
    // The same twelve-element array fails on the text path with "trailing characters" instead.
    // There the reader stops at the extra element, whereas here the full length is known.
    EXPECT_EQ(test_value_error(R"(["a","b",null,null,{},"trace","s","h",{},null,{},1])"),
              "invalid length 12, expected fewer elements in array");
    EXPECT_EQ(test_value_error("{}"), "missing field `name`");
    EXPECT_EQ(test_value_error(R"({"name":"n","timeout":"t","script_hash":"h"})"), "missing field `script`");
    EXPECT_EQ(test_value_error(R"({"name":"n","timeout":"t","script":"s"})"), "missing field `script_hash`");
    EXPECT_EQ(test_value_error("5"), "invalid type: integer `5`, expected struct MendrelAgentTest");
    // The result is the zero-based place of the field, equal to its index in the array form. An
    // unknown name gives -1 rather than an exception, and matching is case-sensitive.
    EXPECT_EQ(match_test_field("script_hash"), 7);
    EXPECT_EQ(match_test_field("Name"), -1);
}

TEST(MonitorAndUsage, ReadTheConfigurationLists) {
    // The second monitor is in array form and has just name, interval, timeout and test. The
    // description in the first is not one of the record's fields and is skipped like other unknown
    // keys.
    const std::string monitors = R"([{"name":"m","interval":"5x","timeout":"1m","description":"d","test":)" + kMinimal +
                                 R"(},["m2","1s","2s",)" + kMinimal + "]]";
    json::TextReader r(monitors);
    // The caller walks the array itself here, one monitor per call. The steps must keep this
    // order: enter before the first element, leave and end_seq after the call that returns
    // nothing.
    r.parse_whitespace();
    r.enter();
    bool first = true;
    std::vector<MendrelAgentMonitor> got;
    while (auto m = deserialize_agent_monitor(r, first)) got.push_back(*m);
    r.leave();
    r.end_seq();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].interval, "5x");
    EXPECT_EQ(got[1].name, "m2");

    // Reads a single monitor through its field description, because deserialize_agent_monitor
    // expects to be inside a list.
    auto monitor_error = [](const std::string& t) {
        return text_error(t, [](json::TextReader& r) { json::read_record(r, MendrelAgentMonitor::desc()); });
    };
    EXPECT_EQ(monitor_error(R"({"interval":"1s","test":)" + kMinimal + "}"), "missing field `name` at line 1 column 84");
    EXPECT_EQ(monitor_error(R"({"name":"m","interval":null})"),
              "invalid type: null, expected a string at line 1 column 27");
    EXPECT_EQ(monitor_error(R"({"name":"m","name":})"), "duplicate field `name` at line 1 column 18");
    EXPECT_EQ(monitor_error(R"(["m","1s","2s"])"),
              "invalid length 3, expected struct MendrelAgentMonitor with 4 elements at line 1 column 15");

    // The unmapped mode is given as a one-key object with null, which means the same as the bare
    // word "bucket". An empty match list is accepted.
    auto usage = json::read_document<json::Nested<UsageConfig>>(
        R"({"object":"o","interval":"1m","port":9100,"unmapped":{"bucket":null},
            "products":[{"name":"p","match":[]}],"web":{"domains":["a.test"],"idle_threshold":"5m"}})");
    EXPECT_EQ(usage.unmapped, UnmappedMode::bucket);
    EXPECT_EQ(usage.products[0].name, "p");
    EXPECT_EQ(usage.web->idle_threshold, "5m");
    auto usage_error = [](const std::string& t) {
        return text_error(t, [](json::TextReader& r) { deserialize_usage_config(r); });
    };
    EXPECT_EQ(usage_error(R"({"port":1})"), "missing field `object` at line 1 column 10");
    // 65536 is one more than a u16 can hold. The fault is found at the last digit, before the rest
    // of the object is read.
    EXPECT_EQ(usage_error(R"({"object":"o","interval":"1m","port":65536,"unmapped":"drop"})"),
              "invalid value: integer `65536`, expected u16 at line 1 column 42");
    EXPECT_EQ(usage_error(R"([])"), "invalid length 0, expected struct UsageConfig with 6 elements at line 1 column 2");
    EXPECT_EQ(text_error(R"({"name":"p","match":"x"})", [](json::TextReader& r) { json::read_record(r, UsageProduct::desc()); }),
              "invalid type: string \"x\", expected a sequence at line 1 column 23");
}

// A mode is either a bare word or an object with exactly one key whose value is null. A second key
// is refused even when both words are known, and the empty string is treated as an unknown word.
TEST(MonitorAndUsage, UnmappedWords) {
    auto word_error = [](const std::string& t) {
        return text_error(t, [](json::TextReader& r) { deserialize_unmapped_mode(r); });
    };
    EXPECT_EQ(json::read_document<json::Word<UnmappedMode>>(R"("bucket")"), UnmappedMode::bucket);
    EXPECT_EQ(json::read_document<json::Word<UnmappedMode>>(R"({ "drop" : null })"), UnmappedMode::drop);
    EXPECT_EQ(word_error(R"("Bucket")"), "unknown variant `Bucket`, expected `drop` or `bucket` at line 1 column 8");
    EXPECT_EQ(word_error(R"("")"), "unknown variant ``, expected `drop` or `bucket` at line 1 column 2");
    EXPECT_EQ(word_error("null"), "expected value at line 1 column 1");
    EXPECT_EQ(word_error("0"), "expected value at line 1 column 1");
    EXPECT_EQ(word_error("{}"), "expected value at line 1 column 2");
    EXPECT_EQ(word_error(R"({"drop":0})"), "invalid type: integer `0`, expected unit at line 1 column 9");
    EXPECT_EQ(word_error(R"({"drop":null,"bucket":null})"), "expected value at line 1 column 12");
    EXPECT_EQ(word_error(R"({5:null})"), "key must be a string at line 1 column 2");
    EXPECT_EQ(word_error(R"({"drop")"), "EOF while parsing an object at line 1 column 7");
    EXPECT_EQ(word_error(""), "EOF while parsing a value at line 1 column 0");
}

TEST(OpenOptions, ArrayFormsWithDefaults) {
    // Every field has a default, so an empty array is valid. A default is not the same as being
    // optional: null in first place is still refused, while null for app, the second element,
    // means absent.
    EXPECT_EQ(open_options_from_value(json::parse("[]")), OpenOptions{});
    EXPECT_EQ(value_error("[null]", [](Json v) { open_options_from_value(std::move(v)); }),
              "invalid type: null, expected a string");
    auto o = open_options_from_value(json::parse(R"(["u",null,["a"],[],[800,600],null,{"k":"v"}])"));
    EXPECT_FALSE(o.app);
    EXPECT_EQ(o.viewport->width, 800u);
    EXPECT_EQ(o.secret_values.at("k"), "v");
}

TEST(ReceiptReasons, Words) {
    EXPECT_EQ(match_reject_reason("unknown_case"), ReceiptReason::unknown_case);
    try {
        // An unknown word throws here, unlike match_test_field, which returns -1. FAIL on the next
        // line is reached just when nothing was thrown.
        match_reject_reason("Expired");
        FAIL();
    } catch (const json::ReadError& e) {
        EXPECT_EQ(e.display(),
                  "unknown variant `Expired`, expected one of `evidence_too_large`, `evidence_invalid`, `expired`, "
                  "`not_assigned`, `unknown_request`, `unknown_case`");
    }
    // The Opt wrapper is what makes null acceptable; it yields an empty optional instead of trying
    // to match a word.
    auto reason = json::read_document<json::Opt<json::Word<ReceiptReason>>>("null");
    EXPECT_FALSE(reason);
}
