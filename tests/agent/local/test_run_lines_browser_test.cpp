// `mendrel-agent test run` in real Chromium (started by the agent's
// launch_browser()) against a page this test serves: every line the run
// reports is the line of the script as written, with its file, also when
// modules are joined in; and the arguments the API converts rather than
// refuses, as the reference describes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "agent/local/local_files.hpp"
#include "core/json.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"

using mendrel::test::TempFolder;
using mendrel::test::module_doc;
using mendrel::test::test_doc;
namespace fs = std::filesystem;
using mendrel::json::Json;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

class TestRunLines : public ::testing::Test {
protected:
    mendrel::test::ExeResult run(const fs::path& test, const fs::path& out, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"test",  "run",        test.string(), "--chromium", mendrel::test::chromium_path(),
                                         "--no-sandbox", "--out", out.string(),  "--param",
                                         "site=127.0.0.1:" + std::to_string(server.port())};
        args.insert(args.end(), more.begin(), more.end());
        Env env = {{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"},         {"HTTPS_PROXY", std::nullopt},
                   {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}};
        return mendrel::test::run_exe(args, env);
    }

    static std::string browser_test(const std::string& name, const std::string& script) {
        return test_doc(name, script, "browser = { startUrl = { param = \"site\", format = \"http://{}/\" } }\n",
                        "[spec.params.site]\ntype = \"string\"\n");
    }

    mendrel::test::HttpServer server{
        "<html><body><h1>Local page</h1>"
        "<select id=\"size\"><option>1</option><option>2</option><option>3</option></select></body></html>"};
    TempFolder dir;
};

// The file's line of `needle` in `text`, counted from 1.
uint32_t file_line_of(const std::string& text, const std::string& needle) {
    size_t at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    return static_cast<uint32_t>(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

std::string printed_step_line(const std::string& out, const std::string& name) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, std::regex("  [0-9]{2} " + name + " +[0-9]+ ms  .*"))) return line;
    return {};
}

}  // namespace

// A test that imports a module: the failing step, the soft failure and the
// trace's records name the module's file and its own lines, or the test's,
// in the summary (the file's line), result.json and trace.json (the
// script's line and the file).
TEST_F(TestRunLines, EveryReportedLineIsTheScriptsAsWrittenWithItsFile) {
    const std::string module_text = module_doc("helpers",
                                               "export function check(ok) {\n"
                                               "  app.softAssert(ok, 'check is off');\n"
                                               "}\n"
                                               "export function stop(n) {\n"
                                               "  app.assert(n === 2, 'n is not 2');\n"
                                               "}\n");
    dir.write("p/test-modules/helpers.toml", module_text);
    const std::string test_text = browser_test("lines",
                                               "import { check, stop } from \"helpers\";\n"
                                               "app.step('first');\n"
                                               "app.click('h1');\n"
                                               "check(false);\n"
                                               "app.step('second');\n"
                                               "stop(1);\n");
    const fs::path test = dir.write("p/tests/lines.toml", test_text);
    const fs::path out = dir.path / "out";
    auto r = run(test, out);
    ASSERT_EQ(r.status, 1) << r.out << r.err;

    const std::string module_file = "test-modules/helpers.toml";
    const uint32_t assert_line = file_line_of(module_text, "app.assert(");
    EXPECT_NE(printed_step_line(r.out, "second")
                  .find("  failed at " + module_file + ":" + std::to_string(assert_line) + ": "),
              std::string::npos)
        << r.out;

    auto result = mendrel::json::parse(mendrel::test::slurp(out / "result.json"));
    ASSERT_EQ(result["steps"].size(), 2u) << result.dump();
    EXPECT_EQ(result["steps"][1]["line"], 5);
    EXPECT_EQ(result["steps"][1]["file"], module_file);
    ASSERT_EQ(result["soft_failures"].size(), 1u) << result.dump();
    EXPECT_EQ(result["soft_failures"][0]["line"], 2);
    EXPECT_EQ(result["soft_failures"][0]["file"], module_file);
    EXPECT_EQ(result["soft_failures"][0]["step"], "first");

    auto trace = mendrel::json::parse(mendrel::test::slurp(out / "trace.json"));
    bool saw_click = false;
    for (const auto& entry : trace["entries"]) {
        if (entry["op"] != "click") continue;
        saw_click = true;
        EXPECT_EQ(entry["line"], 3);
        EXPECT_EQ(entry["file"], test.string());
    }
    EXPECT_TRUE(saw_click) << trace.dump();
}

// Each kind of fault the run meets, wherever it stands (the test's first
// line after its imports, its last line, a module's last line), and a
// syntax error at the very end of a test that imports a module: every line
// told is a line of the file that holds it.
TEST_F(TestRunLines, EveryKindOfFaultIsToldAtTheLineOfItsFile) {
    const std::string module_text =
        module_doc("tail", "export function boom() {\n  app.step('in module');\n  throw new Error('module broke');}");
    dir.write("k/test-modules/tail.toml", module_text);
    const std::string module_file = "test-modules/tail.toml";
    const uint32_t module_throw = file_line_of(module_text, "throw new Error('module broke')");
    struct Case {
        const char* where;
        std::string script;
        std::string needle;  // the line the fault stands on
        bool in_module;
        std::string words;   // what the summary says of it
    };
    const std::string imports = "import { boom } from \"tail\";\n";
    const Case cases[] = {
        {"an assertion after the imports", imports + "app.assert(false, 'right after');\nboom();\n",
         "app.assert(false, 'right after')", false, "right after"},
        {"a thrown error on the test's last line", imports + "app.step('own');\nthrow new Error('last');",
         "throw new Error('last')", false, "script error: last"},
        {"a failed operation on the test's last line", imports + "app.step('own');\napp.expectVisible('#none', { timeout: 0 });",
         "app.expectVisible(", false, "expectVisible: "},
        {"a thrown error on a module's last line", imports + "app.step('own');\nboom();\n", "", true,
         "script error: module broke"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const std::string name = "k" + std::to_string(++n);
        const std::string text = browser_test(name, c.script);
        const fs::path test = dir.write("k/tests/" + name + ".toml", text);
        auto r = run(test, dir.path / ("out-" + name));
        EXPECT_NE(r.status, 0) << r.out << r.err;
        const std::string at = c.in_module ? module_file + ":" + std::to_string(module_throw)
                                           : test.string() + ":" + std::to_string(file_line_of(text, c.needle));
        EXPECT_NE(r.out.find(" at " + at + ": " + c.words), std::string::npos) << at << "\n" << r.out;
    }

    // A call never closed at the end of a test that imports a module: the
    // test's own line, as without modules.
    const fs::path open = dir.write("k/tests/open.toml", browser_test("open", imports + "print(\"a\""));
    auto r = run(open, dir.path / "out-open");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find(open.string() + ": spec.script line 2: syntax error: "), std::string::npos) << r.err;
}

// A script written in any of TOML's string forms reports its failures at
// the file's line they stand on: a basic string's escaped line breaks stay
// on the string's line, a line-ending backslash joins lines into the one it
// begins on. A thrown value that is no Error reads as JavaScript prints it.
TEST_F(TestRunLines, EveryStringFormOfTheScriptReportsTheFilesLine) {
    struct Case {
        const char* name;
        std::string script;  // the whole `script = …` entry
        std::string marker;  // the text on the file's line the failure stands on
        uint32_t line;       // the script's own line
    };
    const Case cases[] = {
        {"basic", "script = \"app.step(\\\"one\\\");\\napp.step(\\\"two\\\");\\nthrow 42;\\n\"\n", "script = \"", 3},
        {"escaped", "script = \"app.step('one');\\u000Athrow 42;\"\n", "script = \"", 2},
        {"literal", "script = 'app.step(\"one\"); throw 42;'\n", "script = '", 1},
        {"joined", "script = \"\"\"\napp.step('one'); \\\n  app.step('two');\nthrow 42;\n\"\"\"\n", "throw 42", 2},
        {"multi-literal", "script = '''\napp.step('one');\n\nthrow 42;\n'''\n", "throw 42", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "apiVersion = \"v1\"\nkind = \"Test\"\n[metadata]\nname = \"" + std::string(c.name) +
                                 "\"\nowner = \"qa\"\n[spec]\ntimeout = \"90s\"\n"
                                 "browser = { startUrl = { param = \"site\", format = \"http://{}/\" } }\n" +
                                 c.script + "[spec.params.site]\ntype = \"string\"\n";
        const fs::path test = dir.write(std::string(c.name) + ".toml", text);
        const fs::path out = dir.path / c.name;
        auto r = run(test, out);
        ASSERT_EQ(r.status, 2) << r.out << r.err;
        const std::string at = " at " + test.string() + ":" + std::to_string(file_line_of(text, c.marker)) + ": ";
        EXPECT_NE(r.out.find(at + "script error: uncaught 42\n"), std::string::npos) << at << "\n" << r.out;
        auto result = mendrel::json::parse(mendrel::test::slurp(out / "result.json"));
        EXPECT_EQ(result["message"], "script error: uncaught 42");
        const auto& last = result["steps"][result["steps"].size() - 1];
        EXPECT_EQ(last["line"], c.line) << last.dump();
        EXPECT_EQ(last["file"], test.string()) << last.dump();
    }
}

// A wait for a download or a dialog that runs into the run's timeout keeps
// its place, as every other wait does: the summary's step row, the message
// and result.json's step name the call's file and line.
TEST_F(TestRunLines, APageEventWaitThatTimesOutKeepsItsPlace) {
    for (const std::string wait : {"{ download: '' }", "{ dialog: 'alert' }"}) {
        SCOPED_TRACE(wait);
        const std::string name = wait.find("download") != std::string::npos ? "download" : "dialog";
        const std::string text = "apiVersion = \"v1\"\nkind = \"Test\"\n[metadata]\nname = \"" + name +
                                 "\"\nowner = \"qa\"\n[spec]\ntimeout = \"2s\"\n"
                                 "browser = { startUrl = { param = \"site\", format = \"http://{}/\" } }\n"
                                 "script = '''\napp.step('one');\napp.waitFor(" + wait + ");\n'''\n"
                                 "[spec.params.site]\ntype = \"string\"\n";
        const fs::path test = dir.write(name + ".toml", text);
        const fs::path out = dir.path / name;
        auto r = run(test, out);
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        const std::string place = test.string() + ":" + std::to_string(file_line_of(text, "app.waitFor("));
        EXPECT_NE(printed_step_line(r.out, "one").find("  failed at " + place + ": timeout: "), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("(waitFor at " + place + ")"), std::string::npos) << r.out;
        auto result = mendrel::json::parse(mendrel::test::slurp(out / "result.json"));
        ASSERT_EQ(result["steps"].size(), 1u) << result.dump();
        EXPECT_EQ(result["steps"][0]["line"], 2) << result.dump();
        EXPECT_EQ(result["steps"][0]["file"], test.string()) << result.dump();
    }
}

// A step whose navigation failed keeps a picture of the page as it is, or
// says in words why it has none: never the browser's protocol text.
TEST_F(TestRunLines, AFailedNavigationsStepKeepsItsScreenshotOrSaysWhyNot) {
    const fs::path test = dir.write("nav.toml", browser_test("nav", "app.step('one');\napp.navigate('http://127.0.0.1:1/');\n"));
    const fs::path out = dir.path / "out";
    auto r = run(test, out);
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("Not attached"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Page.captureScreenshot"), std::string::npos) << r.out;
    auto result = mendrel::json::parse(mendrel::test::slurp(out / "result.json"));
    bool pictured = false;
    for (const auto& item : result["evidence"])
        if (item["kind"] == "screenshot" && item["step"] == 0) pictured = fs::is_regular_file(out / item["part"].get<std::string>());
    if (!pictured) {
        EXPECT_NE(r.out.find("  01 screenshot: the page was between documents (its navigation did not finish)\n"),
                  std::string::npos)
            << r.out;
    }
}

// The steps of a module's export the test does not import could never run:
// neither listed as not run nor taken by --step; an imported function's are.
TEST_F(TestRunLines, StepsOfExportsTheTestDoesNotImportAreNoStepsOfIt) {
    dir.write("s/test-modules/flows.toml", module_doc("flows",
                                                      "export function used() { app.step('used step'); }\n"
                                                      "export function unused() { app.step('unused step'); }\n"));
    const fs::path test =
        dir.write("s/tests/steps.toml", browser_test("steps", "import { used } from \"flows\";\napp.step('own');\n"));
    const fs::path out = dir.path / "out";
    auto r = run(test, out);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto result = mendrel::json::parse(mendrel::test::slurp(out / "result.json"));
    ASSERT_EQ(result["steps"].size(), 2u) << result.dump();
    EXPECT_EQ(result["steps"][0]["name"], "own");
    EXPECT_EQ(result["steps"][0]["result"], "passed");
    EXPECT_EQ(result["steps"][1]["name"], "used step");
    EXPECT_EQ(result["steps"][1]["result"], "not_run");
    EXPECT_EQ(r.out.find("unused step"), std::string::npos) << r.out;

    auto stop = run(test, dir.path / "stopped", {"--step", "unused step"});
    EXPECT_EQ(stop.status, 2) << stop.out << stop.err;
    EXPECT_NE(stop.err.find("error: --step \"unused step\": the script has no step of that name (its steps: \"own\", "
                            "\"used step\")"),
              std::string::npos)
        << stop.err;
}

// Not-run steps are listed in the script's order whoever declared them: the
// test's own, then an imported module's, then the cleanup's as
// "cleanup: NAME"; the --step refusal lists them the same way.
TEST_F(TestRunLines, NotRunStepsOfTheTestComeBeforeAModulesAndTheCleanups) {
    dir.write("o/test-modules/mm.toml", module_doc("mm", "export function f() {\n  app.step('sign in');\n}\n"));
    const fs::path test = dir.write(
        "o/tests/order.toml",
        browser_test("order", "import { f } from \"mm\";\napp.cleanup(() => { app.step('tidy'); });\n"
                              "app.step('one');\napp.assert(false, 'no');\nf();\napp.step('two');\napp.step('three');\n"));
    auto r = run(test, dir.path / "out");
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    auto result = mendrel::json::parse(mendrel::test::slurp(dir.path / "out" / "result.json"));
    std::vector<std::string> steps;
    for (const auto& s : result["steps"])
        steps.push_back(s["name"].get<std::string>() + " " + s["result"].get<std::string>());
    EXPECT_EQ(steps, (std::vector<std::string>{"one failed", "two not_run", "three not_run", "sign in not_run",
                                               "cleanup: tidy passed"}))
        << result.dump();

    auto stop = run(test, dir.path / "stopped", {"--step", "nope"});
    EXPECT_EQ(stop.status, 2) << stop.out << stop.err;
    EXPECT_NE(stop.err.find("(its steps: \"one\", \"two\", \"three\", \"sign in\", \"cleanup: tidy\")"),
              std::string::npos)
        << stop.err;
}

// A step of a branch not taken is listed where the script has it, between
// the steps around it, in the summary and result.json alike.
TEST_F(TestRunLines, AStepNotRunIsListedInItsPlaceInTheScript) {
    const fs::path test = dir.write(
        "s/tests/branch.toml",
        browser_test("branch", "const skip = true;\napp.step('a');\nif (!skip) app.step('b');\napp.step('c');\n"));
    const fs::path out = dir.path / "out";
    auto r = run(test, out);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto result = mendrel::json::parse(mendrel::test::slurp(out / "result.json"));
    std::vector<std::string> steps;
    for (const auto& s : result["steps"])
        steps.push_back(s["name"].get<std::string>() + " " + s["result"].get<std::string>());
    EXPECT_EQ(steps, (std::vector<std::string>{"a passed", "b not_run", "c passed"})) << result.dump();
    const size_t a = r.out.find("01 a "), b = r.out.find("02 b "), c = r.out.find("03 c ");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c) << r.out;
}

// An error prints as its name and message; `wait` takes Number(ms),
// `screenshot` String(label) and `select` a number as its text: what the
// runtime does, and what api.d.ts and docs/tests.md now say.
TEST_F(TestRunLines, ConvertedArgumentsAndPrintedErrors) {
    const fs::path test = dir.write("args.toml", browser_test("args",
                                                              "app.step('args');\n"
                                                              "app.wait('500');\n"
                                                              "app.screenshot({ fullPage: true });\n"
                                                              "app.select('#size', 2);\n"
                                                              "app.expectValue('#size', '2');\n"
                                                              "print(new Error('x'), new TypeError('t'));\n"));
    const fs::path out = dir.path / "out";
    auto r = run(test, out);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("--- output\nError: x TypeError: t\n"), std::string::npos) << r.out;

    auto result = mendrel::json::parse(mendrel::test::slurp(out / "result.json"));
    bool labelled = false;
    for (const auto& item : result["evidence"])
        if (item["kind"] == "screenshot" && item["part"].get<std::string>().ends_with("-object-object.png")) {
            labelled = true;
            EXPECT_TRUE(fs::is_regular_file(out / item["part"].get<std::string>()));
        }
    EXPECT_TRUE(labelled) << result["evidence"].dump();

    auto trace = mendrel::json::parse(mendrel::test::slurp(out / "trace.json"));
    bool waited = false;
    for (const auto& entry : trace["entries"])
        if (entry["op"] == "wait") {
            waited = true;
            EXPECT_GE(entry["duration_ms"].get<uint64_t>(), 500u) << entry.dump();
        }
    EXPECT_TRUE(waited) << trace.dump();
}

// What the script reads and what the run says of a waiting operation name
// the files as written: an error's stack shows the module's file and line
// and no frame of the prelude; the run's timeout names the waiting
// operation at the module file's line. (An error thrown inside the
// prelude, by app.cleanup's own check, shows only the script's frame.)
TEST_F(TestRunLines, StacksAndTimeoutsNameTheFilesAsWritten) {
    const std::string module_text = module_doc("waits",
                                               "export function where() {\n"
                                               "  return new Error('here').stack;\n"
                                               "}\n"
                                               "export function hold() {\n"
                                               "  app.waitFor({ text: 'never there' });\n"
                                               "}\n");
    dir.write("q/test-modules/waits.toml", module_text);
    std::string test_text = browser_test("stacks",
                                         "import { where, hold } from \"waits\";\n"
                                         "app.step('stack');\n"
                                         "print(where());\n"
                                         "try { app.cleanup(5); } catch (e) { print(e.stack); }\n"
                                         "hold();\n");
    test_text.replace(test_text.find("timeout = \"90s\""), 15, "timeout = \"10s\"");
    const fs::path test = dir.write("q/tests/stacks.toml", test_text);
    const fs::path out = dir.path / "out";
    auto r = run(test, out);
    ASSERT_EQ(r.status, 1) << r.out << r.err;

    const std::string module_file = "test-modules/waits.toml";
    const std::string error_at = module_file + ":" + std::to_string(file_line_of(module_text, "new Error("));
    const std::string wait_at = module_file + ":" + std::to_string(file_line_of(module_text, "app.waitFor("));
    const std::string test_at = test.string() + ":" + std::to_string(file_line_of(test_text, "print(where"));
    const std::string catch_at = test.string() + ":" + std::to_string(file_line_of(test_text, "try {"));
    auto result = mendrel::json::parse(mendrel::test::slurp(out / "result.json"));
    const std::string output = result["output"].get<std::string>();
    EXPECT_NE(output.find("where@" + error_at + ":"), std::string::npos) << output;
    EXPECT_NE(output.find("@" + test_at + ":"), std::string::npos) << output;
    EXPECT_NE(output.find("@" + catch_at + ":"), std::string::npos) << output;
    EXPECT_EQ(output.find("test.js"), std::string::npos) << output;
    EXPECT_EQ(output.find("prelude"), std::string::npos) << output;
    EXPECT_EQ(result["message"],
              "timeout: the run did not finish within 10s (waitFor { text: \"never there\" } at " + wait_at + ")");
}
