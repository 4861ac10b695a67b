// `mendrel-agent test run` in real Chromium against pages this test serves
// on 127.0.0.1: the summary, the statuses, result.json and the output
// folder. Each run starts Chromium through the agent's launch_browser(),
// so these tests hold the browser resource.

#include <cstdlib>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "agent/local/local_files.hpp"
#include "support/http_server.hpp"
#include "core/json.hpp"
#include "support/run_exe.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"

using mendrel::test::TempFolder;
using mendrel::test::browser_table;
using mendrel::test::test_doc;
namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

using mendrel::test::chromium_path;
using mendrel::test::slurp;

class TestRunBrowser : public ::testing::Test {
protected:
    // The test's page is the server's start page; `site` names it.
    mendrel::test::ExeResult run(const fs::path& test, std::vector<std::string> extra = {},
                                    std::optional<fs::path> tmpdir = std::nullopt) {
        std::vector<std::string> args = {"test",   "run", test.string(), "--chromium", chromium_path(),
                                         "--no-sandbox", "--param", "site=127.0.0.1:" + std::to_string(server.port())};
        args.insert(args.end(), extra.begin(), extra.end());
        Env env = {{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"},         {"HTTPS_PROXY", std::nullopt},
                   {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}};
        if (tmpdir) env["TMPDIR"] = tmpdir->string();
        return mendrel::test::run_exe(args, env);
    }

    fs::path write_test(const std::string& name, const std::string& script) {
        return dir.write(name + ".toml",
                         test_doc(name, script, "browser = { startUrl = { param = \"site\", format = \"http://{}/\" } }\n",
                                  "[spec.params.site]\ntype = \"string\"\n"));
    }

    mendrel::test::HttpServer server{"<html><body><h1>Local page</h1></body></html>"};
    TempFolder dir;
};

}  // namespace

TEST_F(TestRunBrowser, SummaryResultFileAndStatusAgree) {
    auto test = write_test("smoke", "app.step('open');\nprint('hello');\n");
    fs::path out = dir.path / "deep/er/out";
    auto r = run(test, {"--out", out.string()});
    std::smatch header;
    ASSERT_TRUE(std::regex_search(r.out, header,
                                  std::regex("^smoke: (passed|failed|error) in [0-9]+ ms \\((Chromium|Chrome|Edge) "
                                             "[0-9.]+, timeout 90s\\)\n")))
        << r.out << r.err;
    const std::string word = header[1];
    EXPECT_EQ(r.status, word == "passed" ? 0 : word == "failed" ? 1 : 2);
    EXPECT_TRUE(r.out.ends_with("\nevidence: " + out.string() + "\n")) << r.out;

    std::string json = slurp(out / "result.json");
    ASSERT_TRUE(json.ends_with("}\n")) << json;
    // Members in their fixed order; a local run has no monitor, request or
    // case.
    size_t at = 0;
    for (const char* key : {"run_id", "test", "revision", "script_hash", "started_at", "duration_ms", "result",
                            "message", "steps", "output", "skipped_since_last", "evidence"}) {
        size_t found = json.find(std::string("\n  \"") + key + "\": ", at);
        ASSERT_NE(found, std::string::npos) << key << " in " << json;
        at = found;
    }
    for (const char* absent : {"\"monitor\"", "\"request\"", "\"case\"", "\"environment\""})
        EXPECT_EQ(json.find(absent), std::string::npos) << absent;
    EXPECT_NE(json.find("\"result\": \"" + word + "\""), std::string::npos);
}

// The browser's profile and files folders (and Chromium's own socket
// folder) are gone by the time the command returns.
TEST_F(TestRunBrowser, LeavesNothingInTheTemporaryFolder) {
    const TempFolder folder{TempFolder::for_sockets()};
    const fs::path& tmp = folder.path;
    auto r = run(write_test("tidy", "app.step('open');\n"), {}, tmp);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// A folder that cannot be written: the test runs, its summary is printed,
// then the "writing" line, and the status is 2 though the test passed.
TEST_F(TestRunBrowser, AnUnwritableOutFolderIsToldAfterTheRunWithStatus2) {
    auto test = write_test("smoke", "app.step('open');\n");
    auto blocker = dir.write("blocker", "a file");
    fs::path out = blocker / "out";
    auto r = run(test, {"--out", out.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind("smoke: error in ", 0), 0u) << "never headed passed: " << r.out;
    EXPECT_NE(r.out.find("  01 open"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the run passed, but its result could not be written: Not a directory (os error 20)\n"),
              std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("evidence: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "writing " + out.string() + ": Not a directory (os error 20)\n");
    EXPECT_EQ(slurp(blocker), "a file");
}

namespace {

// The summary line of the step called `name`, or empty.
std::string step_line(const std::string& out, const std::string& name) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, std::regex("  [0-9]{2} " + name + " +[0-9]+ ms  .*"))) return line;
    return {};
}

}  // namespace

TEST_F(TestRunBrowser, PassingFailingAndErrorRuns) {
    auto passing = run(write_test("passing", "app.step('open');\nprint('hello from the page');\napp.step('second');\n"));
    EXPECT_EQ(passing.status, 0) << passing.out << passing.err;
    EXPECT_TRUE(passing.out.starts_with("passing: passed in ")) << passing.out;
    EXPECT_TRUE(step_line(passing.out, "open").ends_with("  passed")) << passing.out;
    EXPECT_TRUE(step_line(passing.out, "second").ends_with("  passed")) << passing.out;
    EXPECT_TRUE(passing.out.ends_with("--- output\nhello from the page\n")) << passing.out;

    auto failing_test = write_test("failing", "app.step('check');\napp.assert(1 === 2, 'numbers differ');\n");
    auto failing = run(failing_test);
    EXPECT_EQ(failing.status, 1) << failing.out << failing.err;
    EXPECT_TRUE(failing.out.starts_with("failing: failed in ")) << failing.out;
    // Script line 2 stands on line 11 of the file.
    EXPECT_NE(step_line(failing.out, "check").find("  failed at " + failing_test.string() + ":11: "), std::string::npos)
        << failing.out;

    auto error = run(write_test("error", "app.step('boom');\nthrow new Error('bad thing');\n"));
    EXPECT_EQ(error.status, 2) << error.out << error.err;
    EXPECT_TRUE(error.out.starts_with("error: error in ")) << error.out;
    EXPECT_NE(error.out.find("bad thing"), std::string::npos) << error.out;
}

TEST_F(TestRunBrowser, StopAfterAStepWithEvidenceFiles) {
    auto test = write_test("steps", "app.step('a');\napp.step('b');\nprint('after b');\napp.step('c');\n");
    fs::path out = dir.path / "out";
    auto r = run(test, {"--step", "a", "--out", out.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(step_line(r.out, "a").ends_with("  passed")) << r.out;
    // The steps the script declares after it are listed as not run.
    EXPECT_TRUE(step_line(r.out, "b").ends_with("  not run")) << r.out;
    EXPECT_TRUE(step_line(r.out, "c").ends_with("  not run")) << r.out;
    EXPECT_EQ(r.out.find("after b"), std::string::npos) << r.out;

    auto result = mendrel::json::parse(slurp(out / "result.json"));
    ASSERT_TRUE(result["evidence"].is_array());
    EXPECT_FALSE(result["evidence"].empty()) << "every step keeps its evidence with --out";
    for (const auto& item : result["evidence"]) {
        std::string part = item["part"].get<std::string>();
        EXPECT_TRUE(fs::is_regular_file(out / part)) << part;
        EXPECT_GT(fs::file_size(out / part), 0u) << part;
    }
}

namespace {

// The first control in the bytes a terminal would act on (C0 but tab and
// line feed, DEL, or a C1 control: UTF-8 C2 80 to C2 9F) with its
// surroundings; empty when there is none.
std::string first_control(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const bool c1 = b == 0xC2 && i + 1 < bytes.size() && (static_cast<unsigned char>(bytes[i + 1]) & 0xE0) == 0x80;
        if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F || c1)
            return "byte " + std::to_string(b) + " at " + std::to_string(i) + ": " + bytes.substr(i > 20 ? i - 20 : 0, 40);
    }
    return {};
}

}  // namespace

// Step names, printed output and a thrown message from the script reach the
// terminal with their controls escaped, as the page's texts do; a tab and a
// line feed of the output stay. Literal step names are read as the engine
// reads them, and steps named at run time are not listed again as not run.
TEST_F(TestRunBrowser, ScriptTextsReachTheTerminalEscaped) {
    struct Hostile {
        const char* js;     // a JavaScript string literal
        const char* named;  // as a step's name shows it
        const char* shown;  // as the output and the message show it
    };
    const Hostile hostile[] = {
        {R"('\u001b]0;owned\u0007')", R"(\u{1b}]0;owned\u{7})", R"(\u{1b}]0;owned\u{7})"},  // window title
        {R"('\x1b[1A\x1b[2K  01 fake  passed')", R"(\u{1b}[1A\u{1b}[2K  01 fake  passed)",
         R"(\u{1b}[1A\u{1b}[2K  01 fake  passed)"},
        {R"('nul\0byte')", R"(nul\0byte)", R"(nul\0byte)"},
        {R"('csi\u009b31m')", R"(csi\u{9b}31m)", R"(csi\u{9b}31m)"},
        {R"('del\u007f bel\u0007 cr\r.')", R"(del\u{7f} bel\u{7} cr\r.)", R"(del\u{7f} bel\u{7} cr\r.)"},
        {R"('tab\there\nnext')", "tab\there\\nnext", "tab\there\nnext"},
    };
    std::string script = "const hostile = [";
    for (const auto& h : hostile) script += std::string(h.js) + ",\n";
    script +=
        "];\n"
        "app.step('lit \\u001b[31m');\n"
        "for (let i = 0; i < hostile.length; i++) { app.step('h' + i + ' ' + hostile[i]); print(hostile[i]); }\n"
        "for (const n of [1, 2]) app.step(`item ${n}`);\n"
        "throw new Error('thrown ' + hostile.join(' | '));\n"
        "app.step('never \\u0007');\n";
    auto r = run(write_test("hostile", script));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(first_control(r.out), "") << r.out;
    EXPECT_EQ(first_control(r.err), "") << r.err;

    std::string thrown = "thrown ";
    for (size_t i = 0; i < std::size(hostile); ++i) {
        const std::string name = "h" + std::to_string(i) + " " + hostile[i].named;
        EXPECT_NE(r.out.find("  0" + std::to_string(i + 2) + " " + name + " "), std::string::npos) << name << "\n" << r.out;
        EXPECT_NE(r.out.find("\n" + std::string(hostile[i].shown) + "\n"), std::string::npos) << hostile[i].shown;
        thrown += std::string(i ? " | " : "") + hostile[i].shown;
    }
    EXPECT_NE(r.out.find(thrown), std::string::npos) << thrown << "\n" << r.out;

    // One line per step that ran, and the one step never reached.
    std::vector<std::string> not_run;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.ends_with("  not run")) not_run.push_back(line.substr(0, line.find("  ", 5)));
    EXPECT_EQ(not_run, std::vector<std::string>{"  10 never \\u{7}"}) << r.out;
    EXPECT_NE(r.out.find("  01 lit \\u{1b}[31m "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  08 item 1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  09 item 2 "), std::string::npos) << r.out;
}

// At debug level a run's opening shows where its time goes: one line with
// its milliseconds for each of the launch, the context, the page target,
// the attach, the page's set-up and the start navigation, for a run that
// fails as for one that passes.
TEST_F(TestRunBrowser, AtDebugLevelTheOpeningLogsEachStageWithItsTime) {
    auto test = write_test("opening", "app.step('open');\napp.assert(1 === 2, 'made to fail');\n");
    std::vector<std::string> args = {"test",         "run", test.string(), "--chromium", chromium_path(),
                                     "--no-sandbox", "--param", "site=127.0.0.1:" + std::to_string(server.port())};
    Env env = {{"MENDREL_LOG", "debug"},      {"NO_COLOR", "1"},           {"HTTPS_PROXY", std::nullopt},
               {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}};
    auto r = mendrel::test::run_exe(args, env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string logs = r.out + r.err;
    for (const char* stage : {"browser launched", "browser context created", "page target created", "page attached",
                              "page set up", "start navigation"}) {
        std::smatch m;
        const std::regex line(std::string("mdr_runner::open: ") + stage + "[^\n]* ms=[0-9]+");
        size_t n = 0;
        for (auto it = std::sregex_iterator(logs.begin(), logs.end(), line); it != std::sregex_iterator(); ++it) ++n;
        EXPECT_EQ(n, 1u) << stage << "\n" << logs;
    }
}
