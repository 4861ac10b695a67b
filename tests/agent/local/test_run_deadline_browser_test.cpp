// `mendrel-agent test run` against a Chromium stopped (SIGSTOP) in the
// middle of its run, with a cleanup registered or not: the run ends within
// its timeout plus 2 s and the command exits within 2 s after that, measured on the wall clock from the
// run's start in result.json. The agent starts Chromium through its
// launch_browser(), here through a wrapper that tells the test its pid.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/local/local_files.hpp"
#include "core/json.hpp"
#include "core/rfc3339.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using mendrel::test::TempFolder;
using mendrel::test::test_doc;

using mendrel::test::chromium_path;
using mendrel::test::slurp;

// The agent's Chromium, started through a wrapper that tells the test its
// pid, so that the test can stop it.
struct StoppableChromium {
    explicit StoppableChromium(const TempFolder& dir)
        : pid_file(dir.path / "chromium.pid"),
          wrapper(dir.write("chromium", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec '" +
                                            chromium_path() + "' \"$@\"\n")) {
        fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::add);
    }

    void stop() {
        const pid_t pid = std::atoi(slurp(pid_file).c_str());
        if (pid > 0 && ::kill(pid, SIGSTOP) == 0) stopped = pid;
    }

    // `test run` of `test` into `out`; a stopped browser that outlived the
    // command is a failure (and is ended here).
    mendrel::test::ExeResult run(const fs::path& test, const fs::path& out) {
        auto r = mendrel::test::run_exe({"test", "run", test.string(), "--chromium", wrapper.string(),
                                         "--no-sandbox", "--out", out.string()},
                                        {{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"}});
        exited = std::chrono::system_clock::now();
        if (const pid_t pid = stopped.load(); pid > 0 && ::kill(pid, 0) == 0) {
            ::kill(pid, SIGKILL);
            ::kill(pid, SIGCONT);
            ADD_FAILURE() << "the stopped browser outlived the command";
        }
        return r;
    }

    fs::path pid_file;
    fs::path wrapper;
    std::atomic<pid_t> stopped{0};
    std::chrono::system_clock::time_point exited;
};

TEST(TestRunDeadline, AStoppedBrowserEndsTheRunAtItsDeadlineAndTheCommandSoonAfter) {
    TempFolder dir;
    StoppableChromium chromium(dir);

    // The browser stops as it asks for the start page.
    mendrel::test::HttpServer server{[&](const mendrel::test::HttpRequest&) {
        chromium.stop();
        return mendrel::test::html("<h1>Stopped</h1>");
    }};
    std::string doc = test_doc("stopped", "app.step('a');\nprint('never');\n",
                               "browser = { startUrl = \"" + server.url("/") + "\" }\n");
    // Long enough for a loaded machine's browser to ask for the page before
    // the run's end: the stop must land inside the run.
    doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"6s\"");
    const fs::path test = dir.write("stopped.toml", doc);
    const fs::path out = dir.path / "out";

    auto r = chromium.run(test, out);
    const auto exited = chromium.exited;
    ASSERT_NE(chromium.stopped.load(), 0) << r.out << r.err;
    // The run errs naming the browser, and so does the step it cut: the
    // test did not fail.
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("stopped: error in ")) << r.out;

    auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result["message"], "browser: the browser is not answering");
    EXPECT_EQ(result["steps"][0]["result"], "error");
    EXPECT_EQ(result["steps"][0]["error"], "browser: the browser is not answering");
    const uint64_t duration_ms = result["duration_ms"].get<uint64_t>();
    EXPECT_LE(duration_ms, 8000u);
    auto started = mendrel::parse_rfc3339(result["started_at"].get<std::string>());
    ASSERT_TRUE(std::holds_alternative<mendrel::Timestamp>(started));
    // The timeout, 2 s for the run's end, 2 s for the command's.
    EXPECT_LE(exited - std::get<mendrel::Timestamp>(started).time_point(), std::chrono::seconds(6 + 2 + 2));
}

// The browser stops while the script waits for an element that never comes,
// in a run that registered a cleanup: the wait ends (at its own timeout or
// the run's), the run finds the browser not answering and ends there, its
// cleanup not run and listed with the browser's end as its error, within the
// run's timeout plus 1.5 s; the command exits within 2 s of the result's
// end, its browser killed.
TEST(TestRunDeadline, AStoppedBrowserEndsARunWithACleanupWithinItsBound) {
    TempFolder dir;
    StoppableChromium chromium(dir);

    // The page asks for /stop once it is up: the browser stops then, inside
    // the script's wait.
    mendrel::test::HttpServer server{[&](const mendrel::test::HttpRequest& request) {
        if (request.target.starts_with("/stop")) {
            chromium.stop();
            return mendrel::test::html("stopped");
        }
        return mendrel::test::html("<h1>Up</h1><script>setTimeout(() => fetch('/stop'), 200);</script>");
    }};
    std::string doc = test_doc("stopped",
                               "app.cleanup(() => {\n  app.step('back');\n  app.click({ text: 'Up' });\n});\n"
                               "app.step('a');\napp.waitFor({ text: 'never' }, { timeout: 4000 });\n",
                               "browser = { startUrl = \"" + server.url("/") + "\" }\n");
    doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"8s\"");
    const fs::path test = dir.write("stopped.toml", doc);
    const fs::path out = dir.path / "out";

    auto r = chromium.run(test, out);
    const auto exited = chromium.exited;
    ASSERT_NE(chromium.stopped.load(), 0) << r.out << r.err;
    EXPECT_EQ(r.status, 2) << r.out << r.err;

    auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result["result"], "error");
    EXPECT_EQ(result["message"], "browser: the browser is not answering");
    // The cleanup met the browser's end as its error; its functions (and
    // their step "back", listed last) never ran.
    std::vector<std::string> cleanup_steps;
    for (const auto& step : result["steps"])
        if (step["name"].get<std::string>().starts_with("cleanup"))
            cleanup_steps.push_back(step["name"].get<std::string>() + " " + step["result"].get<std::string>() + " " +
                                    step["error"].dump());
    EXPECT_EQ(cleanup_steps, (std::vector<std::string>{"cleanup error \"browser: the browser is not answering\"",
                                                       "cleanup: back not_run null"}))
        << result["steps"].dump();
    const uint64_t duration_ms = result["duration_ms"].get<uint64_t>();
    EXPECT_LE(duration_ms, 8000u + 1500u);
    auto started = mendrel::parse_rfc3339(result["started_at"].get<std::string>());
    ASSERT_TRUE(std::holds_alternative<mendrel::Timestamp>(started));
    const auto result_end = std::get<mendrel::Timestamp>(started).time_point() + std::chrono::milliseconds(duration_ms);
    EXPECT_LE(exited - result_end, std::chrono::seconds(2));
}

}  // namespace
