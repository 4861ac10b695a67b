// `mendrel-agent test run` against a Chromium stopped (SIGSTOP) in the
// middle of its run: the run ends within its timeout plus 2 s and the
// command exits within 2 s after that, measured on the wall clock from the
// run's start in result.json. The agent starts Chromium through its
// launch_browser(), here through a wrapper that tells the test its pid.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

TEST(TestRunDeadline, AStoppedBrowserEndsTheRunAtItsDeadlineAndTheCommandSoonAfter) {
    TempFolder dir;
    const fs::path pid_file = dir.path / "chromium.pid";
    const fs::path wrapper = dir.write(
        "chromium", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec '" + chromium_path() + "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::add);

    // The browser stops as it asks for the start page.
    std::atomic<pid_t> stopped{0};
    mendrel::test::HttpServer server{[&](const mendrel::test::HttpRequest&) {
        const pid_t pid = std::atoi(slurp(pid_file).c_str());
        if (pid > 0 && ::kill(pid, SIGSTOP) == 0) stopped = pid;
        return mendrel::test::html("<h1>Stopped</h1>");
    }};
    std::string doc = test_doc("stopped", "app.step('a');\nprint('never');\n",
                               "browser = { startUrl = \"" + server.url("/") + "\" }\n");
    // Long enough for a loaded machine's browser to ask for the page before
    // the run's end: the stop must land inside the run.
    doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"6s\"");
    const fs::path test = dir.write("stopped.toml", doc);
    const fs::path out = dir.path / "out";

    auto r = mendrel::test::run_exe({"test", "run", test.string(), "--chromium", wrapper.string(), "--no-sandbox",
                                        "--out", out.string()},
                                       {{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"}});
    const auto exited = std::chrono::system_clock::now();
    if (const pid_t pid = stopped.load(); pid > 0 && ::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::kill(pid, SIGCONT);
        ADD_FAILURE() << "the stopped browser outlived the command";
    }
    ASSERT_NE(stopped.load(), 0) << r.out << r.err;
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

}  // namespace
