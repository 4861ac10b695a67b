// The prelude and the bridge, driven by real scripts against a fake step loop.
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/engines/script/bridge.hpp"
#include "script_harness.hpp"

using namespace mendrel;
using namespace mendrel::runner;
using namespace mendrel::runner::testing;
using json::Json;

namespace {

// Expected arguments are written as JSON text and compared as parsed values, so spacing in a table
// row has no effect on the match.
Json parsed(const char* text) { return json::parse(text); }

}  // namespace

// Pins how call arguments are shaped before they are sent. A missing optional argument usually
// becomes null, but fill sends an empty text for a missing value, and snapshot and closePage send
// an empty list. Text arguments are turned into strings (5 becomes "5") and wait's '250' into a
// number, while clickAt's 'x' is no number and arrives as null. Where a secret handle is given,
// fill keeps its secret key and drops the rest.
TEST(ScriptBridge, EachMemberSendsItsOperationAndArguments) {
    struct Case {
        const char* call;
        const char* op;
        const char* args;
    };
    const Case cases[] = {
        {"app.step('Cart')", "step", R"(["Cart"])"},
        // A name as given: one that is no text is the step loop's to refuse.
        {"app.step(5)", "step", "[5]"},
        {"app.step()", "step", "[null]"},
        {"app.click()", "click", "[null,null]"},
        {"app.click('#buy', { button: 'right' })", "click", R"(["#buy",{"button":"right"}])"},
        {"app.fill('#q')", "fill", R"(["#q",""])"},
        {"app.fill('#q', 5)", "fill", R"(["#q","5"])"},
        {"app.fill('#q', { secret: 'pw', other: 1 })", "fill", R"(["#q",{"secret":"pw"}])"},
        {"app.typeText(null)", "typeText", R"(["",null])"},
        {"app.press('Enter')", "press", R"(["Enter"])"},
        {"app.clickAt(1, 'x')", "clickAt", "[1,null]"},
        {"app.softAssert(1)", "softAssert", "[true,null]"},
        {"app.assert(0)", "assert", "[null]"},
        {"app.assert(false, 5)", "assert", R"(["5"])"},
        {"app.drag({ text: 'a' }, '#b')", "drag", R"([{"text":"a"},"#b"])"},
        {"app.expectText('h1', 'Hi')", "expectText", R"(["h1","Hi",null])"},
        {"app.expectImage('#logo', 'logo.png', { threshold: 0.1 })", "expectImage",
         R"(["#logo","logo.png",{"threshold":0.1}])"},
        {"app.snapshot()", "snapshot", "[]"},
        {"app.screenshot()", "screenshot", "[null]"},
        {"app.screenshot(3)", "screenshot", R"(["3"])"},
        {"app.wait('250')", "wait", "[250]"},
        {"app.navigate('https://example.com/')", "navigate", R"(["https://example.com/"])"},
        {"app.request(undefined, 'https://a.example/')", "request", R"([null,"https://a.example/",null])"},
        {"app.dismissWindows([{ window: 'Save' }])", "dismissWindows", R"([[{"window":"Save"}]])"},
        {"app.answerDialogs()", "answerDialogs", "[null]"},
        {"app.closePage()", "closePage", "[]"},
    };
    for (const auto& c : cases) {
        auto run = run_script(c.call);
        ASSERT_FALSE(run.result) << c.call << ": " << run.result->message;
        // Must stop the test when it fails: the checks below index the first request.
        ASSERT_EQ(run.requests.size(), 1u) << c.call;
        EXPECT_EQ(run.requests[0].op, c.op) << c.call;
        EXPECT_EQ(run.requests[0].args, parsed(c.args)) << c.call;
        EXPECT_EQ(run.requests[0].line, 1u) << c.call;
    }
}

// The writes on the script's second line run in sloppy mode, where assigning to a frozen object or
// a read-only global is silently ignored; the third line then reads everything back unchanged. The
// last line repeats one write in strict mode, where the same assignment throws a TypeError. The
// nested params.a.b keeps its 1, so the freeze reaches below the top level of params.
TEST(ScriptBridge, AppHasAllOperationsInOrderAndIsFrozen) {
    auto run = run_script(
        "print(Object.keys(app).join(','));\n"
        "app.step = 1; app.extra = 2; app = 3; print = 4; console.log.x = 1; params.a.b = 9; params.z = 1;\n"
        "print(typeof app.step, app.extra, typeof app, params.a.b, params.z, console.log === print);\n"
        "(function () { 'use strict'; try { app.step = 1; } catch (e) { print(e.name); } })();",
        answer_null, runner::testing::RunOptions{.params = R"({"a":{"b":1}})"});
    ASSERT_FALSE(run.result) << run.result->message;
    auto prints = run.prints();
    ASSERT_EQ(prints.size(), 3u);
    // The order is part of the check: Object.keys gives string keys in the order they were added.
    // An operation that is added, renamed or moved needs this literal changed too.
    EXPECT_EQ(prints[0],
              "step,find,waitFor,click,fill,clear,press,typeText,readText,readTable,drag,clickAt,assert,softAssert,"
              "expectText,expectVisible,expectHidden,expectValue,expectUrl,expectTable,expectImage,snapshot,"
              "cookies,closePage,answerDialogs,upload,dismissWindows,hover,select,check,scroll,screenshot,wait,"
              "navigate,request,secret,cleanup");
    EXPECT_EQ(prints[1], "function undefined object 1 undefined true");
    EXPECT_EQ(prints[2], "TypeError");
}

// Compares the script's view with kScriptOperations itself, where the test above uses a fixed
// list. Together they make a change to the table or to the app object alone show up as a failure.
TEST(ScriptBridge, AppHasTheTablesOperationsInItsOrder) {
    auto run = run_script("print(Object.keys(app).join(','));", answer_null);
    ASSERT_FALSE(run.result) << run.result->message;
    std::string names;
    // The comma goes in front of each name but the first, which gives the same form as join(',')
    // with no trailing comma.
    for (const auto& row : kScriptOperations) names += (names.empty() ? "" : ",") + std::string(row.name);
    EXPECT_EQ(run.prints(), std::vector<std::string>{names});
}

// typeof gives "undefined" for a name that does not exist instead of throwing, so one print can
// probe all the host names. The app object must still be there as a property of the global object.
TEST(ScriptBridge, HostGlobalsAreGoneBeforeTheScriptRuns) {
    auto run = run_script("print(typeof __mdr, typeof __mdr_reg, typeof __mdr_params, typeof globalThis.app)");
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.prints(), std::vector<std::string>{"undefined undefined undefined object"});
}

// A print without arguments still sends a request, with an empty text. Strings go out bare and
// plain objects as JSON; undefined and functions have no JSON text and appear in their string
// form. An object that contains itself cannot be turned into JSON, so it falls back to "[object
// Object]".
TEST(ScriptBridge, PrintFormatsEachArgument) {
    auto run = run_script(
        "print();\n"
        "console.log('s', 1.5, { a: [1] }, undefined, function f() { return 1; }, null);\n"
        "var o = {}; o.self = o; print(o);");
    ASSERT_FALSE(run.result) << run.result->message;
    EXPECT_EQ(run.prints(),
              (std::vector<std::string>{"", R"(s 1.5 {"a":[1]} undefined function f() { return 1; } null)",
                                        "[object Object]"}));
    EXPECT_EQ(run.requests[1].line, 2u);
}

// An error prints as the console shows it, its name and message, not as the
// "{}" of its (non-enumerable) members.
TEST(ScriptBridge, PrintShowsAnErrorByItsNameAndMessage) {
    struct Case {
        const char* script;
        const char* printed;
    };
    const Case cases[] = {
        {"print(new Error('x'))", "Error: x"},
        {"console.log(new TypeError('bad type'))", "TypeError: bad type"},
        {"print('got', new RangeError('r'), 1)", "got RangeError: r 1"},
        {"print(new Error())", "Error"},
        {"var e = new Error('m'); e.name = 'Custom'; print(e)", "Custom: m"},
        {"class Mine extends Error {}; print(new Mine('own'))", "Error: own"},
        {"try { null.x; } catch (e) { print(e); }", "TypeError: null has no properties"},
        {"var e = new Error('m'); e.toString = function () { return 'mine'; }; print(e)", "Error: m"},
        {"var e = new Error('m'); Object.defineProperty(e, 'name', { get() { throw 1; } }); print(e)", "{}"},
        {"print({ a: 1 })", R"({"a":1})"},
    };
    for (const auto& c : cases) {
        auto run = run_script(c.script);
        ASSERT_FALSE(run.result) << c.script << ": " << run.result->message;
        EXPECT_EQ(run.prints(), std::vector<std::string>{c.printed}) << c.script;
    }
}

// Follows one reply of each kind back into the script. An ok value becomes the call's result for
// find, while click discards it and returns undefined. An err reply becomes a real Error that the
// script can catch. The reply to request gets a json() method that parses its text.
TEST(ScriptBridge, AnswersBecomeValuesAndErrorsBecomeThrownErrors) {
    auto run = run_script(
        "var found = app.find('#a');\n"
        "print(JSON.stringify(found));\n"
        "print(String(app.click('#a')));\n"
        "try { app.readText('#missing'); } catch (e) { print(e instanceof Error, e.message); }\n"
        "var r = app.request('GET', 'https://a.example/');\n"
        "print(r.status, r.json().n);\n"
        "var h = app.secret('pw');\n"
        "print(JSON.stringify(h), Object.isFrozen(h));\n"
        "app.readText('#last');",
        [](const ScriptRequest& r) -> std::optional<ScriptReply> {
            if (r.op == "find") return ScriptReply::ok(Json{{"visible", true}});
            if (r.op == "click") return ScriptReply::ok(Json{{"ignored", 1}});
            if (r.op == "readText") return ScriptReply::err("no element matches " + r.args[0].get<std::string>());
            if (r.op == "request") return ScriptReply::ok(Json{{"status", 200}, {"text", R"({"n":7})"}});
            // This value must not reach the script: the handle it gets is frozen and holds only
            // the name it asked for, {"secret":"pw"}.
            if (r.op == "secret") return ScriptReply::ok("ignored value");
            return ScriptReply::ok(nullptr);
        });
    EXPECT_EQ(run.prints(), (std::vector<std::string>{R"({"visible":true})", "undefined",
                                                      "true no element matches #missing", "200 7",
                                                      R"({"secret":"pw"} true)"}));
    // The last readText is outside any try, so its error ends the run and is reported with the
    // line of that call, 9.
    ASSERT_TRUE(run.result);
    EXPECT_EQ(*run.result, (ScriptError{"no element matches #last", 9}));
}

// The run writes a small answer to the script's host as it answers; a large
// one (past what the socket takes at once) goes through the link's own
// thread. Both kinds alternate here, and each call finds the link in order.
TEST(ScriptBridge, AnswersLargerThanTheLinkTakesAtOnceArriveWhole) {
    auto run = run_script(
        "for (var i = 0; i < 4; i++) {\n"
        "  var t = app.readText('#big' + i);\n"
        "  print(t.length, t.slice(-4), t.charAt(0));\n"
        "  app.step('s' + i);\n"
        "}",
        [](const ScriptRequest& r) -> std::optional<ScriptReply> {
            if (r.op != "readText") return ScriptReply::ok(nullptr);
            // The script asks for '#big0' to '#big3', so the last character of the selector is the
            // loop index.
            const int i = r.args[0].get<std::string>().back() - '0';
            return ScriptReply::ok(std::string((3u << 20) + i, char('a' + i)) + "|" + std::to_string(i) + "!!");
        });
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.prints(), (std::vector<std::string>{"3145732 |0!! a", "3145733 |1!! b", "3145734 |2!! c",
                                                      "3145735 |3!! d"}));
}

// A request carries the line of the script's own innermost frame: inside
// its functions, through callbacks of the engine's built-ins, under deep
// recursion, and past code the script evaluated.
TEST(ScriptBridge, RequestsCarryTheLineOfTheScriptsInnermostFrame) {
    auto run = run_script(
        "app.step('top');\n"
        "function f() {\n"
        "  app.step('in f');\n"
        "}\n"
        "f();\n"
        "[1].forEach(function () { app.step('callback'); });\n"
        "function deep(n) { if (n > 0) return deep(n - 1); app.step('deep'); }\n"
        "deep(100);\n"
        "eval('\\n\\napp.step(\\'eval\\')');\n"
        "app.cleanup(function () {\n"
        "  app.step('cleanup');\n"
        "});");
    ASSERT_FALSE(run.result) << run.result->message;
    std::vector<std::pair<std::string, std::optional<uint32_t>>> seen;
    // Other operations the script may send, such as the one for cleanup, are left out so that the
    // list holds the steps alone.
    for (const auto& r : run.requests)
        if (r.op == "step") seen.emplace_back(r.args[0].get<std::string>(), r.line);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::optional<uint32_t>>>{
                        {"top", 1u}, {"in f", 3u}, {"callback", 6u}, {"deep", 7u}, {"eval", 9u}, {"cleanup", 11u}}));
}

// The call throws before the assignment to h happens, so h prints as undefined.
TEST(ScriptBridge, ASecretThatFailsThrowsBeforeAHandleIsMade) {
    auto run = run_script("var h;\ntry { h = app.secret('nope'); } catch (e) { print(e.message, h); }",
                          [](const ScriptRequest& r) -> std::optional<ScriptReply> {
                              if (r.op == "secret") return ScriptReply::err("unknown secret nope");
                              return ScriptReply::ok(nullptr);
                          });
    EXPECT_EQ(run.prints(), std::vector<std::string>{"unknown secret nope undefined"});
}

// A truthy condition is settled inside the script, without a request. softAssert differs: the
// first table shows it sending its condition, as true, even when it holds.
TEST(ScriptBridge, ATruthyAssertSendsNothing) {
    auto run = run_script("app.assert(1, 'never sent'); app.assert('x');");
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(run.requests.empty());
}

TEST(ScriptBridge, AReplyDroppedUnansweredEndsTheRun) {
    auto run = run_script("try { app.click('#a'); } catch (e) { print(e.message); }\napp.click('#b');",
                          [](const ScriptRequest& r) -> std::optional<ScriptReply> {
                              if (r.op == "print") return ScriptReply::ok(nullptr);
                              return std::nullopt;
                          });
    EXPECT_EQ(run.prints(), std::vector<std::string>{"the run has ended"});
    ASSERT_TRUE(run.result);
    EXPECT_EQ(*run.result, (ScriptError{"the run has ended", 2}));
}

// Here the receiving end is closed before the script starts, so no request can be delivered at
// all. Each call must fail by itself, and catchably: the loop counts three errors and a fourth
// call supplies the message, giving "3 the run has ended".
TEST(ScriptBridge, CallsAfterTheRunIsGoneThrowAtOnce) {
    auto control = RunControl::make(std::chrono::seconds(30));
    auto [sender, receiver] = make_request_channel();
    receiver.close();
    auto result = run_script_task(
        "var n = 0; for (var i = 0; i < 3; i++) { try { app.step('x'); } catch (e) { n++; } }\n"
        "throw new Error(n + ' ' + (function () { try { app.step('y'); } catch (e) { return e.message; } })());",
        "{}", std::move(sender), control);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message, "3 the run has ended");
}

// Both errors are caught by the script, so the run itself succeeds. The second is raised while a
// cleanup function is running, which is after the body has ended.
TEST(ScriptBridge, CleanupMisuseThrows) {
    auto run = run_script(
        "try { app.cleanup(5); } catch (e) { print(e.name, e.message); }\n"
        "app.cleanup(function () {\n"
        "  try { app.cleanup(function () {}); } catch (e) { print(e.name, e.message); }\n"
        "});");
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.prints(), (std::vector<std::string>{"TypeError app.cleanup takes a function",
                                                      "Error app.cleanup: a cleanup function cannot register another"}));
}

// The parameters are parsed while the engine is being set up, before the script's first line. The
// error therefore has no line, and no request is sent.
TEST(ScriptBridge, BadParametersFailTheEngineStart) {
    auto run = run_script("app.step('never')", answer_null, runner::testing::RunOptions{.params = "{not json"});
    ASSERT_TRUE(run.result);
    // rfind with position 0 tests for a prefix; the rest of the message is the engine's own
    // wording and is left open.
    EXPECT_EQ(run.result->message.rfind("script engine: SyntaxError: JSON.parse", 0), 0u) << run.result->message;
    EXPECT_FALSE(run.result->line);
    EXPECT_TRUE(run.requests.empty());
}

// Frames of other files are skipped, so the first test.js frame wins: 12, not 14 or 30. The line
// has to fit 32 bits: 4294967295 is the largest accepted, and one more gives no line instead of
// wrapping round to 0.
TEST(ScriptLineFromStack, ReadsTheFirstTestJsLine) {
    EXPECT_EQ(script_line_from_stack("call@eval_script:14:30\n@test.js:12:5\n@test.js:30:1\n"), 12u);
    EXPECT_EQ(script_line_from_stack("f@test.js:12:3"), 12u);
    EXPECT_EQ(script_line_from_stack("@test.js:x"), std::nullopt);
    EXPECT_EQ(script_line_from_stack("@test.js:12345678901:1"), std::nullopt);
    EXPECT_EQ(script_line_from_stack("@test.js:4294967295:1"), 4294967295u);
    EXPECT_EQ(script_line_from_stack("@test.js:4294967296:1"), std::nullopt);
    EXPECT_EQ(script_line_from_stack("@other.js:3:1"), std::nullopt);
    EXPECT_EQ(script_line_from_stack(""), std::nullopt);
}

// Calls bridge_call directly, without an engine. Broken argument text does not stop the call: the
// operation goes out with empty arguments and its line, and the answer comes back as JSON text
// under an "ok" key.
TEST(BridgeCall, UnparsableArgumentsStillSendTheOperation) {
    auto [sender, receiver] = make_request_channel();
    // bridge_call waits for its reply, so the receiving side needs a thread of its own; answering
    // on the same thread would block for good.
    std::thread loop([r = std::move(receiver)]() mutable {
        auto req = r.receive_blocking();
        ASSERT_TRUE(req);
        EXPECT_EQ(req->op, "click");
        EXPECT_TRUE(req->args.empty());
        EXPECT_EQ(req->line, 3u);
        req->reply.send(ScriptReply::ok(Json{{"a", 1}}));
    });
    EXPECT_EQ(bridge_call(sender, "click", "[1,", 3u), R"({"ok":{"a":1}})");
    // A std::thread that is still joinable when destroyed ends the program, so the join must come
    // before the end of the scope.
    loop.join();
}

TEST(ScriptBridge, UnpairedSurrogatesArriveAsReplacementCharacters) {
    struct Case {
        const char* call;
        const char* op;
        Json args;
    };
    const Case cases[] = {
        {R"(print("a\ud800b"))", "print", Json::array({"a\uFFFDb"})},
        {R"(app.fill('#a', "\ud800"))", "fill", Json::array({"#a", "\uFFFD"})},
        {R"(app.fill("\udc00#a", "\ud83d\ude00"))", "fill", Json::array({"\uFFFD#a", "\U0001F600"})},
        {R"(app.press({ t: "x\udfff" }))", "press", Json::array({"[object Object]"})},
        // The script's own JSON text of the object keeps its escape.
        {R"(print({ t: "x\udfff" }))", "print", Json::array({R"({"t":"x\udfff"})"})},
    };
    for (const auto& c : cases) {
        auto run = run_script(c.call);
        ASSERT_FALSE(run.result) << c.call << ": " << run.result->message;
        ASSERT_EQ(run.requests.size(), 1u) << c.call;
        EXPECT_EQ(run.requests[0].op, c.op) << c.call;
        EXPECT_EQ(run.requests[0].args, c.args) << c.call;
    }
    // An uncaught error's text too.
    auto run = run_script(R"(throw new Error("bad \ud800 text"))");
    ASSERT_TRUE(run.result);
    EXPECT_EQ(*run.result, (ScriptError{"bad \uFFFD text", 1}));
}

// The bound is 4 << 20 = 4194304 bytes and covers the arguments as JSON, not just the text. A text
// of exactly that length is therefore refused, as its quotes and brackets come on top. The euro
// case has 1572864 characters, well below the bound when counted as characters, but 4718592 bytes
// in UTF-8.
TEST(ScriptBridge, CallsLargerThanTheBoundFailInTheScript) {
    const std::string refused = "print: the call's arguments are larger than 4 MiB";
    // Just under the bound: the quotes and brackets of the JSON, the stack.
    auto run = run_script("print('x'.repeat((4 << 20) - 4096));");
    ASSERT_FALSE(run.result) << run.result->message;
    ASSERT_EQ(run.requests.size(), 1u);
    EXPECT_EQ(run.requests[0].args[0].get<std::string>().size(), (4u << 20) - 4096);

    run = run_script("\nprint('x'.repeat(4 << 20));");
    EXPECT_TRUE(run.requests.empty());
    ASSERT_TRUE(run.result);
    EXPECT_EQ(*run.result, (ScriptError{refused, 2}));

    // Three bytes a character: refused on its UTF-8 size, and catchable.
    run = run_script("try { print('\\u20ac'.repeat(1.5 * (1 << 20))); } catch (e) { app.step(e.message); }");
    EXPECT_FALSE(run.result);
    ASSERT_EQ(run.requests.size(), 1u);
    // The one request is the step from the catch block, which shows that the script can go on
    // calling after a refusal.
    EXPECT_EQ(run.requests[0].args, Json::array({refused}));

    run = run_script("app.fill('#a', 'y'.repeat(5 << 20));");
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->message, "fill: the call's arguments are larger than 4 MiB");
}

TEST(ScriptTask, UncaughtErrorTextsAreCutAndLineZeroIsNoLine) {
    auto run = run_script("throw new Error('\\u20ac'.repeat(1 << 20));");
    ASSERT_TRUE(run.result);
    std::string euros;
    // 400 characters of three bytes are 1200 bytes, already more than the 1024 allowed, so the cut
    // of this short text must equal the cut of the script's much longer one.
    for (int i = 0; i < 400; ++i) euros += "\u20ac";
    EXPECT_EQ(run.result->message, cut_text(euros));
    EXPECT_LE(run.result->message.size(), 1024u);
    EXPECT_EQ(run.result->line, 1u);

    run = run_script("throw 'y'.repeat(5000);");
    ASSERT_TRUE(run.result);
    // A thrown value that is no Error is reported as its own text, cut in the same way.
    EXPECT_EQ(run.result->message, cut_text(std::string(5000, 'y')));

    run = run_script("var e = new TypeError('z'.repeat(3000)); throw e;");
    ASSERT_TRUE(run.result);
    // The name is put in front before the cut, so it counts towards the length. A plain Error, as
    // in the first case, is reported by its message alone.
    EXPECT_EQ(run.result->message, cut_text("TypeError: " + std::string(3000, 'z')));

    // The line comes from the error's own frames: a stack text or line
    // number the script wrote over does not move it.
    run = run_script("var e = new Error('x');\nObject.defineProperty(e, 'stack', { value: '@test.js:0:1' });\n"
                     "e.lineNumber = 0;\nthrow e;");
    ASSERT_TRUE(run.result);
    EXPECT_EQ(*run.result, (ScriptError{"x", 1u}));
    // A zero in the first test.js frame ends the search with no line; the valid 7 in the next
    // frame is not used instead.
    EXPECT_EQ(script_line_from_stack("@test.js:0:1\n@test.js:7:1"), std::nullopt);
}
