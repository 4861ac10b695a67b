// The script checker's findings for a table of scripts, with exact texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/engines/script/check/checker.hpp"
#include "runner/engines/script/check/bindings.hpp"
#include "runner/engines/script/check/call_checks.hpp"
#include "runner/engines/script/check/script_lexer.hpp"

using namespace mendrel::runner;
using Findings = std::vector<std::string>;

namespace {

const char* const kForeign =
    " is not defined: test scripts use the test API, app.* (app.click({ role: \"button\", name: \"…\" }); see "
    "catalog/test/api.d.ts in the mendrel-agent sources)";
const char* const kSyncHint =
    "the test API is synchronous: no async or await (app.click(sel), not await page.click(sel); see "
    "catalog/test/api.d.ts in the mendrel-agent sources)";
const char* const kCssString =
    "CSS selector string is for browser tests; desktop tests select by { role, name }, { text }, { automationId } "
    "or { ocr }";
const char* const kLiteralAssert =
    "app.assert with a literal condition never fails; assert on a value, e.g. app.assert(app.find({ text: "
    "\"monatlich\" }), \"price missing\")";

struct Case {
    const char* script;
    Findings findings;
};

void expect_findings(const std::vector<Case>& cases, bool desktop, const std::optional<ScriptCheckLists>& lists) {
    for (const auto& c : cases) EXPECT_EQ(check_script(c.script, desktop, lists), c.findings) << c.script;
}

// The piece as many times as fits in `bytes`.
std::string repeat(std::string_view piece, size_t bytes) {
    std::string out;
    while (out.size() + piece.size() <= bytes) out += piece;
    return out;
}

// Processor time of this thread, which other work on the machine does not
// stretch much.
std::chrono::nanoseconds cpu_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

TEST(ScriptChecker, BrowserScriptsWithoutLists) {
    std::string l = "line 1: ";
    expect_findings(
        {
            {"app.step('a');\napp.click({ role: 'button', name: 'Buy' });\nprint(params.x);", {}},
            {"undefinedFunction();", {}},
            {"fetch(u); fetch(u);", {l + "fetch is not available in test scripts"}},
            {"fetch(u);\nfetch(u);",
             {l + "fetch is not available in test scripts", "line 2: fetch is not available in test scripts"}},
            {"window.fetch(u); var o = { fetch: 1 }; obj?.eval(1);", {}},
            {"var o = { fetch };", {l + "fetch is not available in test scripts"}},
            {"setTimeout(f, 1); globalThis.x = 1; require('fs'); new Function('x');",
             {l + "setTimeout is not available in test scripts", l + "globalThis is not available in test scripts",
              l + "require is not available in test scripts", l + "Function is not available in test scripts"}},
            {"page.goto(u);", {l + "page" + kForeign}},
            {"const page = app;\npage.goto(u);", {}},
            // A function named page does not exempt it (its own name is a call too).
            {"function page() {}\npage();", {l + "page" + kForeign, "line 2: page" + std::string(kForeign)}},
            {"cy('x'); driver.get(u); var browser = 1;", {l + "cy" + kForeign, l + "driver" + kForeign}},
            {"console.error(x); console.log(x); console.warn(y);",
             {l + "console.error is not available; use console.log or print",
              l + "console.warn is not available; use console.log or print"}},
            {"\n\n\napp.clickOn(x);", {"line 4: app.clickOn is not part of the test API"}},
            {"app['click'](x);", {l + "dynamic access to app is not allowed"}},
            {"app.dismissWindows(x);", {l + "app.dismissWindows is for desktop tests"}},
            {"app.navigate(u); app.upload('#f', 'a.txt');", {}},
            {"async function f() {}\nvar o = { async: true };",
             {l + "async is not supported; the test API is synchronous"}},
            {"import('./x.js');", {l + "modules are not available in test scripts"}},
            {"var o = { export: 1 };", {}},
            {"app.click({ automationId: 'x' });", {l + "selector field automationId is for desktop tests"}},
            {"app.waitFor({ window: 'Save' });", {}},
            {"app.waitFor({ window: 'Save', text: 'x' });", {l + "selector field window is for desktop tests"}},
            {"app.drag(a, { className: 'x' });", {l + "selector field className is for desktop tests"}},
            {"app.click([]);", {l + "selector array must not be empty"}},
            {"app.click(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i']);",
             {l + "selector array has at most 8 selectors"}},
            {"app.click(['a', ['b']]); app.click([['b']]);",
             {l + "nested selector arrays are not allowed"}},
            {"app.click(sel, { button: 'left' }); app.click(sel, { button: b });", {}},
            {"app.click(sel, { button: 'back' });",
             {l + "click: unknown button \"back\" (expected \"left\", \"right\", or \"middle\")"}},
            {"app.assert('ok', 'msg'); app.assert(1); app.assert({ a: 1 });",
             {l + kLiteralAssert}},
            {"app.assert('ok');\napp.assert(1);\napp.assert({ a: 1 });",
             {l + kLiteralAssert, "line 2: " + std::string(kLiteralAssert),
              "line 3: " + std::string(kLiteralAssert)}},
            // A literal that always holds, whatever follows it; a name
            // (true, false, a variable) is the author's, and a condition
            // that always fails is a deliberate failure: neither is refused.
            {"app.assert(true, 'reached');\napp.assert([1]);\napp.assert(`done`, 'y');\napp.assert(/x/);",
             {"line 2: " + std::string(kLiteralAssert), "line 3: " + std::string(kLiteralAssert),
              "line 4: " + std::string(kLiteralAssert)}},
            {"app.assert(x > 1); app.assert(`a${x}`); app.assert(false, 'not here'); app.assert('', 'never');", {}},
            {"app.press('ctrl+alt+del');", {}},
            {"app.expectImage(sel, 'other.png'); app.click({ image: 'x.png' });", {}},
            {"params.region; params['region'];", {}},
        },
        false, std::nullopt);
}

// A script has no jobs: what makes one is refused, and nothing else. The
// name Promise alone, and then on any object but a promise the tokens show,
// make none.
// A property's name is the object's own: keywords and refused names as
// keys, as methods written short and after a dot all pass; the same
// words where they act are still refused.
TEST(ScriptChecker, APropertyNameIsNeverRefused) {
    const std::string async = "async is not supported; the test API is synchronous";
    expect_findings(
        {
            {"var body = { json: { async: true } };", {}},
            {"var o = { await: 1, async: 2, Promise: 3, import: 4, export: 5, fetch: 6, eval: 7 };", {}},
            {"var o = { a: 1, async: 2 }; o.async; o.await; o?.async; o.import;", {}},
            {"var o = { async() { return 1; }, await(x) { return x; } };", {}},
            {"var o = { 'async': 1, \"await\": 2 };", {}},
            {"var o = { async: 1 };\nasync function f() {}", {"line 2: " + async}},
            {"f(1, async (x) => x);", {"line 1: " + async}},
        },
        false, std::nullopt);
}

TEST(ScriptChecker, WhatMakesAJobIsRefusedAndNothingElse) {
    const std::string promise = "Promise is not supported; the test API is synchronous and promise jobs never run";
    const std::string then = ".then is not supported; the test API is synchronous and promise jobs never run";
    const std::string async = "async is not supported; the test API is synchronous";
    expect_findings(
        {
            {"const h = typeof Promise;\nvar ok = x instanceof Promise; var o = { Promise: 1 }; o.Promise;", {}},
            {"var t = x.then; obj.then(f);\nq?.then(f); thenable().then(g); arr[0].then(h);", {}},
            {"const p = { then(f) { return f(1); } };\np.then(g);", {}},
            {"new Promise(f);\nPromise.all([a]);\nPromise?.resolve(1);\nPromise.prototype.then.call(p, f);",
             {"line 1: " + promise, "line 2: " + promise, "line 3: " + promise, "line 4: " + promise}},
            {"Promise.resolve(1).then(function () {}).then(g);",
             {"line 1: " + promise, "line 1: " + then}},
            {"(new Promise(f)).then(g);", {"line 1: " + promise, "line 1: " + then}},
            {"const p = new Promise(f);\nvar q = 1;\np.then(g); q.then(g);\n(p).then(g); p.x.then(g);",
             {"line 1: " + promise, "line 3: " + then, "line 4: " + then}},
            {"async function load() {}\nload().then(f); other().then(f);\nconst r = load();\nr.then(f);",
             {"line 1: " + async, "line 2: " + then, "line 4: " + then}},
            // The author's own Promise is no promise maker.
            {"class Promise { then(f) {} }\nnew Promise().then(f);", {}},
        },
        false, std::nullopt);
}

// A name of a missing built-in that the script binds itself is the
// author's: a declaration anywhere, or a parameter where it is in force.
// The engine's own dynamic code and global object stay refused.
TEST(ScriptChecker, ALocalBindingOfAMissingBuiltInIsTheAuthors) {
    const auto na = [](int line, const std::string& name) {
        return "line " + std::to_string(line) + ": " + name + " is not available in test scripts";
    };
    expect_findings(
        {
            {"function fetch(x) { return x; }\nfetch(1);", {}},
            {"fetch(1);\nfunction fetch(x) { return x; }", {}},
            {"const fetch = 1;\nlet a = 2, setTimeout = (f) => f(), b;\nsetTimeout(g);", {}},
            {"var { fetch, inner: { setInterval } } = helpers;\nfetch(u); setInterval(f);", {}},
            {"var [ , require = fallback ] = list;\nrequire('x');", {}},
            {"class WebSocket {}\nnew WebSocket();", {}},
            // A parameter is the function's own; outside it the name is the
            // global the script does not have.
            {"function get(fetch) {\n  return fetch(u);\n}\nfetch(u);", {na(4, "fetch")}},
            {"const run = (setTimeout, n = 1) => setTimeout(n);\nsetTimeout(f, 1);", {na(2, "setTimeout")}},
            {"items.map(process => process.id);\nprocess.exit(1);", {na(2, "process")}},
            {"try { x(); } catch (queueMicrotask) { queueMicrotask(1); }\nqueueMicrotask(f);", {na(2, "queueMicrotask")}},
            {"const o = { get(fetch) {\n  return fetch;\n} };\nfetch(u);", {na(4, "fetch")}},
            // A default value reads the global; a key binds nothing.
            {"function f(a = fetch(u)) {}", {na(1, "fetch")}},
            {"var { fetch: get } = helpers;\nfetch(u);", {na(2, "fetch")}},
            // Conditions and loops have no parameters.
            {"if (fetch) {\n  fetch(u);\n}", {na(1, "fetch"), na(2, "fetch")}},
            {"function eval(x) { return x; }\neval('1');", {na(1, "eval"), na(2, "eval")}},
            {"function f(globalThis) { return globalThis; }", {na(1, "globalThis")}},
        },
        false, std::nullopt);
}

TEST(ScriptChecker, DesktopScripts) {
    std::string l = "line 1: ";
    expect_findings(
        {
            {"app.navigate(u);", {l + "app.navigate is for browser tests"}},
            {"app.dismissWindows([{ window: 'Save' }]);", {}},
            {"app.click('#buy');", {l + kCssString}},
            {"app.upload('#f', 'a.txt');", {l + "app.upload is for browser tests"}},
            {"app.click({ css: '#buy' });", {l + "selector field css is for browser tests"}},
            {"app.waitFor({ url: '/done', css: 'x' });",
             {l + "app.waitFor({ url }) is for browser tests", l + "selector field css is for browser tests"}},
            {"app.waitFor([{ url: '/done' }]);", {}},
            {"app.click({ role: 'button', name: 'OK', automationId: 'ok' });", {}},
            {"app.click(['a',\n'b']);", {l + kCssString, "line 2: " + std::string(kCssString)}},
            {"app.press(keys); app.press('ctrl+s');", {}},
            {"app.press('ctrl+alt+del');\napp.clickOn(x);",
             {"line 2: app.clickOn is not part of the test API",
              "line 1: press: ctrl+alt+del goes to the Windows shell, not the app; desktop tests send keys to the "
              "app only"}},
            {"app.press('Alt+Tab'); app.press('win+r');",
             {"line 1: press: Alt+Tab goes to the Windows shell, not the app; desktop tests send keys to the app "
              "only",
              "line 1: press: win+r goes to the Windows shell, not the app; desktop tests send keys to the app only"}},
        },
        true, std::nullopt);
}

// Where an operation applies and whether it takes a selector come from the
// operations table.
TEST(ScriptChecker, TargetsAndSelectorsFollowTheTable) {
    for (const auto& row : kScriptOperations) {
        const std::string name(row.name);
        Findings on_browser, on_desktop;
        if (row.target == OpTarget::Desktop) on_browser.push_back("line 1: app." + name + " is for desktop tests");
        if (row.target == OpTarget::Browser) on_desktop.push_back("line 1: app." + name + " is for browser tests");
        EXPECT_EQ(check_script("app." + name + ";", false), on_browser) << name;
        EXPECT_EQ(check_script("app." + name + ";", true), on_desktop) << name;
        // A browser-only operation's selector is not checked in a desktop test.
        auto css = check_script("app." + name + "('#a');", true);
        EXPECT_EQ(std::count(css.begin(), css.end(), "line 1: " + std::string(kCssString)),
                  row.selector && row.target != OpTarget::Browser ? 1 : 0)
            << name;
    }
}

TEST(ScriptChecker, ListsOfParametersAndFiles) {
    ScriptCheckLists browser{{"user"}, {"logo.png"}, false};
    std::string l = "line 1: ";
    expect_findings(
        {
            {"params.user; params['user']; params?.user;", {}},
            {"params.region;\nparams['region'];",
             {l + "params.region is not a parameter of this test", "line 2: params.region is not a parameter of this test"}},
            {"params[key]; var o = { params: 1 };", {}},
            {"const params = {};\nparams.region;", {}},
            {"function params() {}\nparams.region;", {}},
            {"app.expectImage(sel, 'logo.png');", {}},
            {"app.expectImage(sel, 'other.png');", {l + "other.png is not one of the test's files"}},
            {"app.click({ image: 'x.png' });", {l + "x.png is not one of the test's files"}},
            {"app.upload(sel, ['logo.png', 'data.csv']);", {l + "data.csv is not one of the test's files"}},
            {"app.upload(sel, { name: 'n.txt', text: 't' });", {}},
        },
        false, browser);
    EXPECT_EQ(check_script_with_lists("app.upload(sel, 'data.csv');", ScriptCheckLists{{}, {}, true}),
              Findings{"line 1: app.upload is for browser tests"});
}

TEST(ScriptChecker, CompileFailures) {
    EXPECT_EQ(check_script("var x = 1;\nasync function f() {\n  await g();\n}\n\n\nvar = ;", false),
              (Findings{"line 7: syntax error: SyntaxError: missing variable name",
                        "line 2: " + std::string(kSyncHint)}));
    EXPECT_EQ(check_script("await app.click(sel);", false),
              (Findings{"line 1: syntax error: SyntaxError: await is only valid in async functions, async "
                        "generators and modules",
                        "line 1: " + std::string(kSyncHint)}));
    EXPECT_EQ(check_script("export const x = 1;", false),
              Findings{"line 1: syntax error: SyntaxError: export declarations may only appear at top level of a "
                       "module"});
    EXPECT_EQ(check_script("\n\nvar s = 'open;\n", false),
              Findings{"line 3: syntax error: SyntaxError: '' string literal contains an unescaped line break"});
    auto nul = check_script(std::string("app.step('a');\0", 15), false);
    ASSERT_FALSE(nul.empty());
    EXPECT_EQ(nul[0], "syntax error: script contains a NUL byte");
    // Nothing of the script runs while it is checked.
    EXPECT_EQ(check_script("for (;;) {}", false), Findings{});
    EXPECT_EQ(check_script(std::string(200000, '(') + std::string(200000, ')'), false).size(), 1u);
}

TEST(ScriptChecker, ALexerErrorIsTheOnlyFinding) {
    EXPECT_EQ(check_script("var x = 1;\nvar y = x + /open;\n", false).size(), 1u);
    // Compiles, and the lexer reads it as the engine does: no finding.
    EXPECT_EQ(check_script("var x = 1;\n\nvar y = x / 2 / /re/.source.length;\n", false), Findings{});
}

TEST(ScriptChecker, IncrementsAndHtmlCommentsAreReadAsTheEngineReadsThem) {
    const std::vector<Case> cases = {
        // A division after a postfix increment hid the words after it.
        {"var i = 1, x = 2;\nvar y = i++ / x;\nfetch(u);", Findings{"line 3: fetch is not available in test scripts"}},
        {"var i = 1, x = 2;\nvar y = i-- / x; fetch(u);", Findings{"line 2: fetch is not available in test scripts"}},
        {"var a = [1];\nvar y = a[0]++ / 2; fetch(u);", Findings{"line 2: fetch is not available in test scripts"}},
        // A prefix increment is followed by an operand: a slash there opens a
        // regular expression.
        {"var y = 1 + ++/x/.lastIndex;\nfetch(u);", Findings{"line 2: fetch is not available in test scripts"}},
        // The HTML-like comments of classic scripts hide what follows them on
        // their line.
        {"<!-- fetch(u);\napp.step('a');", Findings{}},
        {"app.step('a'); <!-- fetch(u)\n", Findings{}},
        {"--> fetch(u)\napp.step('a');", Findings{}},
        {"app.step('a');\n  /* c */ --> fetch(u)\n", Findings{}},
        {"var x = 3;\nx --> 0;\nfetch(u);", Findings{"line 3: fetch is not available in test scripts"}},
    };
    expect_findings(cases, false, std::nullopt);
}

TEST(ScriptChecker, ScriptsOverTheSizeBoundGetOneFinding) {
    std::string big(kCheckedScriptLimit + 1, ';');
    EXPECT_EQ(check_script(big, false), Findings{"script is larger than 2 MiB"});
    EXPECT_EQ(check_script(std::string(kCheckedScriptLimit, ';'), false), Findings{});
}

// Inputs that made the checker rescan the rest of the script for every call
// or bracket: each is read in one pass.
TEST(ScriptChecker, CheckingTakesTimeInProportionToTheScript) {
    const size_t mib = 1u << 20;
    std::string nested = repeat("app.click(", mib / 2);
    nested += std::string(nested.size() / 10, ')');
    const std::string scripts[] = {
        "<!--" + repeat("app.click(", mib),
        "x++ / 2; " + repeat("app.click(", mib),
        nested,
        repeat("app.click([{ a: [", mib / 2),
        repeat("app.click('#a', { button: 'left' }); ", mib),
        repeat("(", mib),
        repeat("fetch => fetch;\n", mib),
        repeat("const { a = fetch } = o, b = (c) => c;\n", mib),
    };
    for (const auto& script : scripts) {
        auto start = cpu_now();
        auto findings = check_script(script, false);
        auto took = cpu_now() - start;
        // A rescan of the rest for every call or bracket takes minutes at
        // this size; the one-second target itself is BM_CheckScript1MiB's.
        EXPECT_LT(took, std::chrono::seconds(10)) << script.substr(0, 40) << ": " << findings.size() << " findings";
    }
}

// What the script binds is read once: a long chain of calls, arrows
// nested in one another and a name that is a parameter of many functions
// are no rescans of what came before.
TEST(ScriptChecker, BindingsAreReadInTimeProportionalToTheScript) {
    const size_t mib = 1u << 20;
    const std::string scripts[] = {
        "const p = new Promise(f);\np" + repeat(".then(f)", mib),
        repeat("x => ", mib) + "fetch",
        repeat("(x) => ", mib) + "fetch",
        repeat("fetch => fetch;\n", mib),
    };
    for (const auto& script : scripts) {
        auto lexed = std::get<std::vector<ScriptToken>>(lex_script(script));
        auto start = cpu_now();
        BracketedTokens tokens(lexed);
        ScriptBindings bindings(tokens);
        size_t promises = 0, bound = 0;
        for (size_t i = 2; i < lexed.size(); ++i) {
            if (lexed[i].text == "then" && lexed[i - 1].is_punct(".")) promises += bindings.visible_promise(i - 2);
            if (lexed[i].text == "fetch") bound += bindings.bound("fetch", i);
        }
        auto took = cpu_now() - start;
        EXPECT_LT(took, std::chrono::seconds(10)) << script.substr(0, 40) << ": " << promises << " " << bound;
    }
}

TEST(CallHelpers, ObjectKeysAndValues) {
    auto lexed = std::get<std::vector<ScriptToken>>(lex_script("({ a: 1, 'b': 'x', c, d: { e: 'y' }, f: 'z' + 1 })"));
    BracketedTokens tokens(lexed);
    EXPECT_EQ(object_keys(tokens, 1), (std::vector<std::string>{"a", "b", "c", "d", "f"}));
    EXPECT_EQ(object_string_value(tokens, 1, "b"), "x");
    EXPECT_EQ(object_string_value(tokens, 1, "e"), std::nullopt);
    EXPECT_EQ(object_string_value(tokens, 1, "f"), std::nullopt);
    auto call_tokens = std::get<std::vector<ScriptToken>>(lex_script("f(a, , [b, c], )"));
    BracketedTokens call(call_tokens);
    auto args = call_arguments(call, 1);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1].end - args[1].begin, 5u);
    EXPECT_EQ(matching_close(call, 1), call.size() - 1);
    auto unclosed_tokens = std::get<std::vector<ScriptToken>>(lex_script("f(a, [b"));
    BracketedTokens unclosed(unclosed_tokens);
    EXPECT_EQ(matching_close(unclosed, 1), std::nullopt);
    EXPECT_EQ(matching_close(unclosed, 4), std::nullopt);
    // Brackets pair by depth, whatever their kind.
    auto mixed_tokens = std::get<std::vector<ScriptToken>>(lex_script("f([a), b]"));
    BracketedTokens mixed(mixed_tokens);
    EXPECT_EQ(matching_close(mixed, 1), 7u);
    EXPECT_EQ(matching_close(mixed, 2), 4u);
}
