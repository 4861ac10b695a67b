/*
 * Pins down the JSON lines exchanged with the desktop worker: requests and responses are written,
 * read back and compared to the character. Most tests are tables of cases run through one loop,
 * with the offending line printed when a case fails. Requests are read leniently in some places
 * and strictly in others, and answer() shows what the worker would send back for each. An
 * unreadable request is answered with id 0, whereas an unreadable response is thrown as a
 * ReadError that carries its position. The last test covers the words for mouse buttons.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.hpp"
#include "desktop/protocol.hpp"

using namespace mendrel;
using namespace mendrel::desktop;
using json::Json;

namespace {

// The worker's answer to one line, served by an echo of the operation word.
std::string answer(std::string_view line) {
    auto out = respond_to_line(line, [](Op&& op) -> Outcome { return Json(std::string(op.word())); });
    return out ? *out : "<none>";
}

// The answer expected for a line that could not be read. It carries id 0 because the request's own
// id may be the very part that is missing or malformed.
std::string unreadable(std::string_view message) {
    return write_response(0, Failure::error("unreadable request: " + std::string(message)));
}

Query query(std::string role, std::string name) {
    Query q;
    q.role = std::move(role);
    q.name = std::move(name);
    return q;
}

Query role_only(std::string role) {
    Query q;
    q.role = std::move(role);
    return q;
}

// Samples for the round trip. Optional fields appear both set and unset, lists both empty and
// filled, and numbers at their edges, such as 255 for a quality and 4294967295 for an element. An
// operation added to the protocol needs an entry here.
std::vector<Op> every_operation() {
    AppProfile full{"sap.exe", {"-x"}, "C:\\sap", {"/acc"}, {"saplogon.exe"}, true};
    // Sets every search field the query has, including a nested one, so that a field lost on the
    // way makes the comparison fail.
    Query nested = query("button", "OK");
    nested.text = "t";
    nested.automation_id = "a";
    nested.class_name = "c";
    nested.ocr = "o";
    nested.window = "w";
    nested.exact = true;
    nested.within = std::make_unique<Query>(query("pane", "P"));
    return {
        Op::Hello{}, Op::Apps{}, Op::Open{"notepad", std::nullopt}, Op::Open{"notepad", "run 1"},
        Op::StartApp{"x", std::nullopt, std::nullopt, {}}, Op::StartApp{"x", "c", full, {"a", "b"}},
        Op::SetProfiles{{{"b", AppProfile{"b.exe"}}, {"A", full}}}, Op::SetProfiles{{}}, Op::Close{},
        Op::Find{Query{}}, Op::Find{nested}, Op::Ready{7, Need{}}, Op::Ready{7, Need{true, true, PointerNeed::wheel}},
        Op::Windows{}, Op::Click{1, 2}, Op::ClickButton{1, 2, std::nullopt}, Op::ClickButton{1, 2, "right"},
        Op::ClickAt{120.5, 40, 1}, Op::ClickAtButton{-1.25, 1e20, 0, std::nullopt},
        Op::ClickAtButton{3, 4, 5, "middle"}, Op::Drag{1, 4294967295u}, Op::Fill{3, "x\n\"y\"\x01"}, Op::Clear{3},
        Op::Hover{3}, Op::Check{3, true, false}, Op::Select{3, {}}, Op::Select{3, {"a", "b"}},
        Op::Scroll{std::nullopt, 0, 100}, Op::Scroll{9, -3.5, 0}, Op::Press{"Control+a"}, Op::Type{"héllo"},
        Op::Screenshot{std::nullopt}, Op::Screenshot{255}, Op::Frame{0, 0}, Op::Snapshot{},
        Op::ReadText{std::nullopt}, Op::ReadText{2147483648u}, Op::ReadTable{nested},
        Op::SetDismissRules{{}},
        Op::SetDismissRules{{DismissRule{"Error", query("button", "OK"), std::nullopt},
                             DismissRule{"Warn", std::nullopt, "Enter"}}},
        Op::DetachToConsole{}, Op::State{}, Op::Notice{std::nullopt}, Op::Notice{"watching"},
        Op::Clean{std::nullopt, {}}, Op::Clean{-5, {"explorer.exe"}},
    };
}

}  // namespace

TEST(RequestLine, EveryOperationReadsBackAsWritten) {
    // Collects the variant index of each operation tried, so several samples of the same operation
    // count once.
    std::set<size_t> seen;
    uint64_t id = 1;
    for (const auto& op : every_operation()) {
        std::string line = request_line(id, op);
        RawRequest back = parse_request(line);
        EXPECT_EQ(back.id, id) << line;
        EXPECT_EQ(back.op, op) << line;
        // One line is one message, so a raw line break inside it would split the request. The fill
        // sample contains a newline to check that it gets escaped.
        EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << line;
        seen.insert(op.value.index());
        ++id;
    }
    // There are 32 operations. A smaller number means that the sample list has lost one; a new
    // operation raises it, together with the word list and the index limit further down.
    EXPECT_EQ(seen.size(), 32u);
}

TEST(RequestLine, ExactTextOfEachWritingRule) {
    struct Case {
        Op op;
        const char* line;
    };
    AppProfile only_app{"msedge.exe"};
    // The writing rules differ by field. A whole double keeps its fraction (40.0), and infinity
    // and NaN become null. Profiles are sorted by byte value, so "A" precedes "a" and "b". An
    // unset screenshot quality or read_text element is written as null, while an unset scroll
    // element is left out; likewise an empty select list is written and an empty spare list is
    // not.
    std::vector<Case> cases{
        {Op::State{}, R"({"id":7,"op":"state"})"},
        {Op::ClickAt{120.5, 40, 1}, R"({"id":7,"op":"click_at","x":120.5,"y":40.0,"count":1})"},
        {Op::ClickAt{std::numeric_limits<double>::infinity(), std::nan(""), 1},
         R"({"id":7,"op":"click_at","x":null,"y":null,"count":1})"},
        {Op::StartApp{"x", std::nullopt, std::nullopt, {}}, R"({"id":7,"op":"start_app","app":"x"})"},
        {Op::StartApp{"x", "c", only_app, {"a"}},
         R"({"id":7,"op":"start_app","app":"x","context":"c","profile":{"app":"msedge.exe"},"args":["a"]})"},
        {Op::SetProfiles{{{"b", only_app}, {"A", only_app}, {"a", only_app}}},
         R"({"id":7,"op":"set_profiles","profiles":{"A":{"app":"msedge.exe"},"a":{"app":"msedge.exe"},"b":{"app":"msedge.exe"}}})"},
        {Op::SetProfiles{{}}, R"({"id":7,"op":"set_profiles","profiles":{}})"},
        {Op::SetProfiles{{{"p", AppProfile{"a", {"1"}, "d", {"2"}, {"3"}, true}}}},
         R"({"id":7,"op":"set_profiles","profiles":{"p":{"app":"a","args":["1"],"working_dir":"d","accessibility_args":["2"],"child_processes":["3"],"sap_scripting":true}}})"},
        {Op::Screenshot{std::nullopt}, R"({"id":7,"op":"screenshot","jpeg_quality":null})"},
        {Op::ReadText{std::nullopt}, R"({"id":7,"op":"read_text","element":null})"},
        {Op::Scroll{std::nullopt, 0, 100}, R"({"id":7,"op":"scroll","x":0.0,"y":100.0})"},
        {Op::Select{3, {}}, R"({"id":7,"op":"select","element":3,"options":[]})"},
        {Op::Clean{std::nullopt, {}}, R"({"id":7,"op":"clean"})"},
        {Op::Clean{-5, {"a"}}, R"({"id":7,"op":"clean","since_ms":-5,"spare":["a"]})"},
        {Op::Notice{std::nullopt}, R"({"id":7,"op":"notice"})"},
        {Op::ClickButton{1, 2, std::nullopt}, R"({"id":7,"op":"click_button","element":1,"count":2})"},
        {Op::Find{query("button", "OK")}, R"({"id":7,"op":"find","query":{"role":"button","name":"OK"}})"},
        {Op::Find{Query{}}, R"({"id":7,"op":"find","query":{}})"},
        {Op::Ready{1, Need{}}, R"({"id":7,"op":"ready","element":1,"need":{"pointer":"no"}})"},
        {Op::Ready{1, Need{true, false, PointerNeed::click}},
         R"({"id":7,"op":"ready","element":1,"need":{"enabled":true,"pointer":"click"}})"},
        {Op::SetDismissRules{{DismissRule{"Error", std::nullopt, "Enter"}, DismissRule{"Error"}}},
         R"({"id":7,"op":"set_dismiss_rules","rules":[{"window":"Error","press":"Enter"},{"window":"Error"}]})"},
        {Op::Type{"a\"\\\b\t\n\f\r\x01\x1f\x7f"}, "{\"id\":7,\"op\":\"type\",\"text\":\"a\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\"}"},
    };
    // Built step by step because the inner query is held by pointer. The line has its fields in a
    // fixed order, with "within" ahead of "exact".
    Query exact;
    exact.text = "OK";
    exact.within = std::make_unique<Query>();
    exact.within->role = "window";
    exact.exact = true;
    cases.push_back({Op::Find{exact}, R"({"id":7,"op":"find","query":{"text":"OK","within":{"role":"window"},"exact":true}})"});
    // The id is always 7, so the table checks the text of the operation alone.
    for (const auto& c : cases) EXPECT_EQ(request_line(7, c.op), c.line);
}

TEST(RequestLine, WorkerAnswersEveryUnreadableLineWithIdZero) {
    // Listed by operation index, from 0 for hello to 31 for clean. The error for an unknown word
    // repeats the list in this order, so moving a word changes the message.
    const std::string all_words =
        "`hello`, `apps`, `open`, `start_app`, `set_profiles`, `close`, `find`, `ready`, `windows`, `click`, "
        "`click_button`, `click_at`, `click_at_button`, `drag`, `fill`, `clear`, `hover`, `check`, `select`, "
        "`scroll`, `press`, `type`, `screenshot`, `frame`, `snapshot`, `read_text`, `read_table`, "
        "`set_dismiss_rules`, `detach_to_console`, `state`, `notice`, `clean`";
    // The line as the worker receives it, and the message that should follow "unreadable request:
    // ".
    struct Case {
        std::string line;
        std::string message;
    };
    // A syntax error carries its position: in the first case the stray x is character 23, counted
    // from one. Errors about a field's type or value have none. Several numbers sit one past a
    // limit: 4294967296 is 2^32, 9223372036854775808 is 2^63, and 18446744073709551616 is 2^64,
    // which no longer fits an integer and is therefore reported as a floating point number.
    std::vector<Case> cases{
        // envelope
        {R"({"id":1,"op":"hello"} x)", "trailing characters at line 1 column 23"},
        {"[1]", "invalid type: sequence, expected struct RawRequest"},
        {"5", "invalid type: integer `5`, expected struct RawRequest"},
        {R"({"op":"hello"})", "missing field `id`"},
        {R"({"id":1})", "missing field `op`"},
        {R"({"id":-1,"op":"hello"})", "invalid value: integer `-1`, expected u64"},
        {R"({"id":1.5,"op":"hello"})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"id":null,"op":"hello"})", "invalid type: null, expected u64"},
        {R"({"id":18446744073709551616,"op":"hello"})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        // op word and index
        {R"({"id":1,"op":"Hello"})", "unknown variant `Hello`, expected one of " + all_words},
        {R"({"id":1,"op":"tap"})", "unknown variant `tap`, expected one of " + all_words},
        {R"({"id":1,"op":32})", "invalid value: integer `32`, expected variant index 0 <= i < 32"},
        {R"({"id":1,"op":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"id":1,"op":null})", "invalid type: null, expected variant identifier"},
        {R"({"id":1,"op":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"id":1,"op":["hello"]})", "invalid type: sequence, expected variant identifier"},
        // u32, u8, i64, f64, text, flags, lists
        {R"({"id":1,"op":"click","element":7})", "missing field `count`"},
        {R"({"id":1,"op":"click","element":4294967296,"count":1})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":1,"op":"click","element":5.0,"count":1})", "invalid type: floating point `5.0`, expected u32"},
        {R"({"id":1,"op":"click","element":-1,"count":1})", "invalid value: integer `-1`, expected u32"},
        {R"({"id":1,"op":"click","element":1,"count":null})", "invalid type: null, expected u32"},
        {R"({"id":1,"op":"click","element":1,"count":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"id":1,"op":"screenshot","jpeg_quality":256})", "invalid value: integer `256`, expected u8"},
        {R"({"id":1,"op":"screenshot","jpeg_quality":"9"})", "invalid type: string \"9\", expected u8"},
        {R"({"id":1,"op":"clean","since_ms":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":1,"op":"clean","spare":null})", "invalid type: null, expected a sequence"},
        {R"({"id":1,"op":"click_at","x":"1","y":2,"count":1})", "invalid type: string \"1\", expected f64"},
        {R"({"id":1,"op":"click_at","x":null,"y":2,"count":1})", "invalid type: null, expected f64"},
        {R"({"id":1,"op":"check","element":1,"checked":"true","click":true})",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"id":1,"op":"check","element":1,"checked":true})", "missing field `click`"},
        {R"({"id":1,"op":"select","element":1,"options":"a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"id":1,"op":"press","key":1})", "invalid type: integer `1`, expected a string"},
        {R"({"id":1,"op":"open"})", "missing field `app`"},
        {R"({"id":1,"op":"set_profiles","profiles":[]})", "invalid type: sequence, expected a map"},
        {R"({"id":1,"op":"set_dismiss_rules"})", "missing field `rules`"},
        {R"({"id":1,"op":"set_dismiss_rules","rules":[{"press":"x"}]})", "missing field `window`"},
        // records inside requests
        {R"({"id":1,"op":"set_profiles","profiles":{"p":{"app":"a","title":"t"}}})",
         "unknown field `title`, expected one of `app`, `args`, `working_dir`, `accessibility_args`, "
         "`child_processes`, `sap_scripting`"},
        {R"({"id":1,"op":"set_profiles","profiles":{"p":{"args":[]}}})", "missing field `app`"},
        {R"({"id":1,"op":"start_app","app":"a","profile":{"app":"a","args":null}})",
         "invalid type: null, expected a sequence"},
        {R"({"id":1,"op":"find","query":"OK"})", "invalid type: string \"OK\", expected struct Query"},
        {R"({"id":1,"op":"find","query":{"exact":null}})", "invalid type: null, expected a boolean"},
        {R"({"id":1,"op":"find","query":{"role":3}})", "invalid type: integer `3`, expected a string"},
        {R"({"id":1,"op":"ready","element":1,"need":"x"})", "invalid type: string \"x\", expected struct Need"},
        {R"({"id":1,"op":"ready","element":1,"need":[true,true,"no",1]})",
         "invalid length 4, expected 3 elements in sequence"},
        {R"({"id":1,"op":"ready","element":1,"need":{"pointer":"hover"}})",
         "unknown variant `hover`, expected one of `no`, `always`, `click`, `wheel`"},
        {R"({"id":1,"op":"ready","element":1,"need":{"pointer":"Click"}})",
         "unknown variant `Click`, expected one of `no`, `always`, `click`, `wheel`"},
        {R"({"id":1,"op":"ready","element":1,"need":{"pointer":5}})",
         "invalid type: integer `5`, expected string or map"},
        {R"({"id":1,"op":"ready","element":1,"need":{"pointer":{}}})",
         "invalid value: map, expected map with a single key"},
        {R"({"id":1,"op":"ready","element":1,"need":{"pointer":{"no":null,"click":null}}})",
         "invalid value: map, expected map with a single key"},
        {R"({"id":1,"op":"ready","element":1,"need":{"enabled":null}})", "invalid type: null, expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.line), unreadable(c.message)) << c.line;

    // Builds a request nested 129 levels deep: the request object, 127 "within" objects and the
    // empty query inside them.
    std::string deep = R"({"id":1,"op":"find","query":)";
    for (int i = 0; i < 127; ++i) deep += R"({"within":)";
    deep += "{}";
    // One brace more than the loop above opened, to close the request object as well.
    for (int i = 0; i < 128; ++i) deep += "}";
    // A test for the beginning only. The first 70 characters of the expected answer end just after
    // the word "recursion", so the position that follows the message is not compared.
    EXPECT_EQ(answer(deep).rfind(unreadable("recursion limit exceeded").substr(0, 70), 0), 0u) << answer(deep);
}

TEST(RequestLine, WorkerReadsTheLenientForms) {
    // The line, the operation it should be read as and the id it should carry. The id defaults to
    // 1 and is given only where a repeated field changes it.
    struct Case {
        std::string line;
        Op op;
        uint64_t id = 1;
    };
    Query exact_false;
    // What a request may get away with: an operation given by its index (9 is click), fields in
    // another order, null for an unset option, arrays in place of objects, and unknown fields
    // outside a profile. If a field is repeated the last one wins, so ids 1 and 2 give 2. A click
    // with a button becomes ClickButton, while a null button leaves it a plain Click.
    std::vector<Case> cases{
        {R"({"id":1,"op":0})", Op::Hello{}},
        {R"({"op":9,"id":1,"element":1,"count":2})", Op::Click{1, 2}},
        {R"({"id":1,"op":"click","element":7,"count":2,"button":"right"})", Op::ClickButton{7, 2, "right"}},
        {R"({"id":1,"op":"click","element":7,"count":2,"button":null})", Op::Click{7, 2}},
        {R"({"id":1,"op":"click_at","x":10,"y":1,"count":0,"button":"x"})", Op::ClickAtButton{10, 1, 0, "x"}},
        {R"({"id":1,"id":2,"op":"state"})", Op::State{}, 2},
        {R"({"id":1,"op":"state","more":[1,{"x":null}]})", Op::State{}},
        {R"({"id":1,"op":"find","note":1,"query":{"css":"x","role":null,"within":null,"exact":false}})",
         Op::Find{exact_false}},
        {R"({"id":1,"op":"find","query":{"role":"a","role":"b"}})", Op::Find{role_only("b")}},
        {R"({"id":1,"op":"find","query":["r","n",null,null,null,null,null,["p"],true]})", Op::Find{Query{}}},
        {R"({"id":1,"op":"ready","element":1,"need":{}})", Op::Ready{1, Need{}}},
        {R"({"id":1,"op":"ready","element":1,"need":[true]})", Op::Ready{1, Need{true, false, PointerNeed::no}}},
        {R"({"id":1,"op":"ready","element":1,"need":{"focus":1,"pointer":{"wheel":{}}}})",
         Op::Ready{1, Need{false, false, PointerNeed::wheel}}},
        {R"({"id":1,"op":"ready","element":1,"need":{"pointer":{"always":null}}})",
         Op::Ready{1, Need{false, false, PointerNeed::always}}},
        {R"({"id":1,"op":"screenshot"})", Op::Screenshot{std::nullopt}},
        {R"({"id":1,"op":"scroll","element":null,"x":0,"y":1})", Op::Scroll{std::nullopt, 0, 1}},
        {R"({"id":1,"op":"clean","since_ms":-5})", Op::Clean{-5, {}}},
        {R"({"id":1,"op":"notice","text":null})", Op::Notice{std::nullopt}},
        {R"({"id":1,"op":"start_app","app":"a","profile":{"app":"p","args":[],"working_dir":null,"sap_scripting":false}})",
         Op::StartApp{"a", std::nullopt, AppProfile{"p"}, {}}},
        {R"({"id":1,"op":"set_dismiss_rules","rules":[{"window":"w","title":"ignored","click":null}]})",
         Op::SetDismissRules{{DismissRule{"w"}}}},
        {"{\"id\":1,\"op\":\"state\"}\r", Op::State{}},
    };
    // the array form of the query: role "r", name "n", within role "p", exact
    cases[9].op = [] {
        Query q = query("r", "n");
        q.within = std::make_unique<Query>();
        q.within->role = "p";
        q.exact = true;
        return Op{Op::Find{q}};
    }();
    for (const auto& c : cases) {
        std::string l = c.line;
        // parse_request gets the line without its carriage return here, whereas answer() below is
        // given the line as it arrived and has to cope with it.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        RawRequest r = parse_request(l);
        EXPECT_EQ(r.id, c.id) << c.line;
        EXPECT_EQ(r.op, c.op) << c.line;
        EXPECT_EQ(answer(c.line), write_response(c.id, Json(std::string(c.op.word())))) << c.line;
    }
    // Blank means Unicode white space too, such as the no-break space and the em space. These
    // lines get no answer, not even one with id 0.
    for (const char* blank : {"", "   ", "\r", " \t\u00a0\u2003"}) EXPECT_EQ(answer(blank), "<none>") << blank;
}

TEST(ResponseLine, WorkerWritesEnvelopeInDeclaredOrder) {
    EXPECT_EQ(write_response(3, Json(nullptr)), R"({"id":3,"ok":null})");
    // The envelope has a fixed order, id first. Keys inside the result are sorted, so "a" comes
    // out before "b" although it was read second.
    EXPECT_EQ(write_response(3, json::parse(R"({"b":1,"a":[2]})")), R"({"id":3,"ok":{"a":[2],"b":1}})");
    // A failure takes the place of the result: the line has "err" and no "ok".
    EXPECT_EQ(write_response(0, Failure::error("unreadable request: x")),
              R"({"id":0,"err":{"kind":"error","message":"unreadable request: x"}})");
    EXPECT_EQ(write_response(9, Failure::fail("no")), R"({"id":9,"err":{"kind":"fail","message":"no"}})");
}

TEST(ResponseLine, AgentReadsAnswerLines) {
    // A line the agent accepts, with the id, result and failure it should yield.
    struct Ok {
        std::string line;
        Response response;
    };
    // A null result or failure counts as absent. Unknown fields are skipped, also inside the
    // failure, and both records may be given as arrays. When a line has a result and a failure
    // both are kept, so choosing between them is left to the code that uses the response.
    std::vector<Ok> oks{
        {R"({"id":5})", {5, std::nullopt, std::nullopt}},
        {R"({"id":5,"ok":null,"err":null})", {5, std::nullopt, std::nullopt}},
        {R"({"ok":{"a":1},"note":[1],"id":5})", {5, json::parse(R"({"a":1})"), std::nullopt}},
        {R"([5,true])", {5, Json(true), std::nullopt}},
        {R"({"id":5,"ok":1,"err":{"kind":"fail","message":"m"}})", {5, Json(1), Failure::fail("m")}},
        {R"({"id":5,"err":{"message":"m","x":{"kind":1},"kind":"fail"}})", {5, std::nullopt, Failure::fail("m")}},
        {R"({"id":5,"err":["error","m"]})", {5, std::nullopt, Failure::error("m")}},
        {R"({"id":5,"err":{"kind":{"error":null},"message":"m"}})", {5, std::nullopt, Failure::error("m")}},
        {"{\"id\":5} \r", {5, std::nullopt, std::nullopt}},
    };
    for (const auto& c : oks) EXPECT_EQ(parse_worker_response(c.line), c.response) << c.line;

    // A line the agent must refuse, with the full error text including the position.
    struct Bad {
        std::string line;
        std::string message;
    };
    // Responses are stricter than requests about repetition: a second "id" is an error here, not a
    // replacement. Columns count from one and point at the character where reading stopped; in the
    // duplicate id case that is 12, the closing quote of the second key.
    std::vector<Bad> bads{
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"ok":1})", "missing field `id` at line 1 column 8"},
        {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
        {R"({"id":1} x)", "trailing characters at line 1 column 10"},
        {"[]", "invalid length 0, expected struct Response with 3 elements at line 1 column 2"},
        {"[1,null,null,4]", "trailing characters at line 1 column 14"},
        {"true", "invalid type: boolean `true`, expected struct Response at line 1 column 4"},
        {R"({"id":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
        {R"({"id":1,"err":{"kind":"Fail","message":"m"}})", "unknown variant `Fail`, expected `fail` or `error` at line 1 column 28"},
        {R"({"id":1,"err":{"kind":"fatal","message":"m"}})", "unknown variant `fatal`, expected `fail` or `error` at line 1 column 29"},
        {R"({"id":1,"err":{"kind":"fail"}})", "missing field `message` at line 1 column 29"},
        {R"({"id":1,"err":{"message":"m"}})", "missing field `kind` at line 1 column 29"},
        {R"({"id":1,"err":{}})", "missing field `kind` at line 1 column 16"},
        {R"({"id":1,"err":{"kind":"fail","message":"m","kind":"fail"}})", "duplicate field `kind` at line 1 column 49"},
        {R"({"id":1,"err":{"message":"a","kind":"fail","x":1,"message":"b"}})", "duplicate field `message` at line 1 column 58"},
        {R"({"id":1,"err":{"kind":"fail","message":null}})", "invalid type: null, expected a string at line 1 column 43"},
        {R"({"id":1,"err":{"kind":1,"message":"m"}})", "expected value at line 1 column 23"},
        {R"({"id":1,"err":[]})", "invalid length 0, expected adjacently tagged enum Failure at line 1 column 16"},
        {R"({"id":1,"err":["fail"]})", "invalid length 1, expected adjacently tagged enum Failure at line 1 column 22"},
        {R"({"id":1,"err":["fail","m",1]})", "trailing characters at line 1 column 27"},
        {R"({"id":1,"err":[1,"m"]})", "invalid type: integer `1`, expected variant identifier at line 1 column 16"},
        {R"({"id":1,"err":"fail"})", "invalid type: string \"fail\", expected adjacently tagged enum Failure at line 1 column 20"},
        {R"({"id":1,"err":nope})", "expected ident at line 1 column 16"},
    };
    for (const auto& c : bads) {
        try {
            parse_worker_response(c.line);
            // Reached only if the line was accepted. Without this a parser that refuses nothing
            // would pass the whole table.
            ADD_FAILURE() << c.line;
        } catch (const json::ReadError& e) {
            // display() is compared because it includes the line and column.
            EXPECT_EQ(e.display(), c.message) << c.line;
        }
    }
}

TEST(MouseButtonWords, ParseMouseButton) {
    // The result is either a button or the error text, so a single table covers accepted and
    // refused words.
    struct Case {
        std::optional<std::string> text;
        std::variant<MouseButton, std::string> result;
    };
    // No text and empty text both mean the left button. White space around the word is trimmed,
    // including the ideographic space U+3000, and case is ignored. The error quotes the trimmed
    // word, so " back " appears as "back", with quotes and backslashes escaped.
    std::vector<Case> cases{
        {std::nullopt, MouseButton::Left},
        {"", MouseButton::Left},
        {" LEFT ", MouseButton::Left},
        {"\u3000left\t", MouseButton::Left},
        {"Right", MouseButton::Right},
        {"MIDDLE", MouseButton::Middle},
        {" back ", std::string("unknown mouse button \"back\"; expected \"left\", \"right\", or \"middle\"")},
        {"a\"b\\", std::string("unknown mouse button \"a\\\"b\\\\\"; expected \"left\", \"right\", or \"middle\"")},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_mouse_button(c.text), c.result) << c.text.value_or("<none>");
}
