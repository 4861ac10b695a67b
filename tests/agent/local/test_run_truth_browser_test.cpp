// `mendrel-agent test run` in real Chromium (started through the agent's
// launch_browser()) against pages this test serves: what a run reports is
// what happened. A soft failure in the cleanup fails the run; a start page
// the guard could not reach fails the start, one the site answered with an
// error status is named; a run's timeout names what was waiting; an
// unknown --step name of a script that names steps as it runs is warned
// of; Ctrl-C and SIGTERM end the run with its result written and its
// browser's folders gone.

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "agent/local/local_files.hpp"
#include "core/json.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"
#include "agent/local/test_run_child.hpp"

namespace {

namespace fs = std::filesystem;
using mendrel::test::chromium_path;
using mendrel::test::slurp;
using mendrel::test::TempFolder;
using mendrel::test::test_doc;
using mendrel::test::quiet_env;
using mendrel::test::closed_port;
using mendrel::test::run_args;
using mendrel::test::agent_folders;

TEST(TestRunTruth, WhatTheRunReportsIsWhatHappened) {
    mendrel::test::HttpServer server{"<html><body><h1>Local page</h1></body></html>"};
    server.route("/missing", mendrel::test::html("<h1>Not here</h1>", 404));
    server.route("/broken", mendrel::test::html("<h1>Broken</h1>", 500));
    const std::string site = server.url("/");
    const std::string gone = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    struct Case {
        const char* name;
        const char* timeout;
        std::string start_url;
        std::string script;
        std::vector<std::string> extra;
        int status;
        std::optional<std::string> message;  // result.json's
        std::string in_out;                  // a line of the summary
        std::string err;
        std::optional<int> start_status;  // result.json's start_page.status
    };
    const Case cases[] = {
        {"cleanup-soft", "60s", site, "app.cleanup(function () {\n  app.softAssert(false, 'tidy check');\n});\napp.step('open');\n",
         {}, 1, "soft assertion failed: tidy check", "\nsoft assertion failed: tidy check\n", "", 200},
        // Long enough for a loaded machine's browser to open the page first.
        {"waiting", "10s", site, "app.step('wait');\napp.waitFor({ text: \"Done\" });\n", {}, 1,
         // The script's line 2 is the file's line 11, where the author finds it.
         "timeout: the run did not finish within 10s (waitFor { text: \"Done\" } at @TEST@:11)",
         "\ntimeout: the run did not finish within 10s (waitFor { text: \"Done\" } at @TEST@:11)\n", "", 200},
        {"unreachable", "60s", gone, "app.step('open');\napp.fill({ role: 'textbox', name: 'Email' }, 'x');\n", {}, 1,
         "start: navigation to " + gone + " failed: the host could not be reached (Connection refused)",
         "  01 start ", "", std::nullopt},
        {"not-found", "60s", server.url("/missing"), "app.step('open');\n", {}, 0, std::nullopt,
         "\nstart page " + server.url("/missing") + " answered 404\n", "", 404},
        {"server-error", "60s", server.url("/broken"), "app.step('open');\n", {}, 0, std::nullopt,
         "\nstart page " + server.url("/broken") + " answered 500\n", "", 500},
        {"dynamic-step", "60s", site, "app.step('a');\nfor (const n of [1]) app.step(`item ${n}`);\n", {"--step", "b"}, 2,
         "step b never ran", "\nstep b never ran\n",
         "warning: --step \"b\": no step is named so where the script writes its steps (\"a\", \"item \"…); it also "
         "names steps as it runs, so the run goes on\n", 200},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string doc = test_doc(c.name, c.script, "browser = { startUrl = \"" + c.start_url + "\" }\n");
        doc.replace(doc.find("timeout = \"90s\""), 15, std::string("timeout = \"") + c.timeout + "\"");
        const fs::path test = dir.write(std::string(c.name) + ".toml", doc);
        const fs::path out = dir.path / c.name;
        TempFolder tmp{TempFolder::for_sockets()};
        auto r = mendrel::test::run_exe(run_args(test, out, c.extra), quiet_env(tmp.path));
        // "@TEST@" stands for the test file's path.
        auto placed = [&](std::string text) {
            if (auto at = text.find("@TEST@"); at != std::string::npos) text.replace(at, 6, test.string());
            return text;
        };
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_NE(r.out.find(placed(c.in_out)), std::string::npos) << r.out;
        const auto result = mendrel::json::parse(slurp(out / "result.json"));
        if (c.message)
            EXPECT_EQ(result.at("message"), placed(*c.message));
        else
            EXPECT_TRUE(result.at("message").is_null()) << result.at("message");
        // What the site answered the start page is kept, whatever it was.
        if (c.start_status) {
            ASSERT_TRUE(result.contains("start_page")) << result;
            EXPECT_EQ(result.at("start_page").at("status"), *c.start_status);
            EXPECT_EQ(result.at("start_page").at("url"), c.start_url);
        } else {
            EXPECT_FALSE(result.contains("start_page")) << result;
        }
    }
}

// Ctrl-C or SIGTERM in the middle of a run: the run ends as an error,
// "interrupted", told and written as any other, its browser and folders
// released, and the command exits with 128 plus the signal soon after.
TEST(TestRunTruth, AStopSignalEndsTheRunWithItsResult) {
    std::atomic<pid_t> agent{0};
    std::atomic<int> to_send{0};
    std::atomic<std::chrono::steady_clock::time_point::rep> sent_at{0};
    mendrel::test::HttpServer server{"<html><body><h1>Busy</h1><script>fetch('/now')</script></body></html>"};
    server.route("/now", [&](const mendrel::test::HttpRequest&) {
        if (int sig = to_send.exchange(0); sig != 0 && agent.load() > 0) {
            sent_at = std::chrono::steady_clock::now().time_since_epoch().count();
            ::kill(agent.load(), sig);
        }
        return mendrel::test::plain(200, "ok");
    });
    TempFolder dir;
    const fs::path test = dir.write(
        "busy.toml", test_doc("busy", "app.step('wait');\napp.waitFor({ text: 'Never' });\n",
                              "browser = { startUrl = \"" + server.url("/") + "\" }\n"));
    for (const auto& [sig, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(status);
        const fs::path out = dir.path / std::to_string(status);
        TempFolder tmp{TempFolder::for_sockets()};
        to_send = sig;
        mendrel::test::RunningExe exe(mendrel::test::test_binary(), run_args(test, out), quiet_env(tmp.path));
        agent = exe.pid();
        auto r = exe.wait();
        const auto ended = std::chrono::steady_clock::now();
        agent = 0;
        ASSERT_NE(sent_at.load(), 0) << r.out << r.err;
        EXPECT_EQ(r.status, status) << r.out << r.err;
        EXPECT_TRUE(r.out.starts_with("busy: error in ")) << r.out;
        EXPECT_NE(r.out.find("\ninterrupted\n"), std::string::npos) << r.out;
        EXPECT_TRUE(r.out.ends_with("evidence: " + out.string() + "\n")) << r.out;
        const auto result = mendrel::json::parse(slurp(out / "result.json"));
        EXPECT_EQ(result.at("result"), "error");
        EXPECT_EQ(result.at("message"), "interrupted");
        EXPECT_EQ(agent_folders(tmp.path), std::vector<std::string>{}) << "the browser's folders are removed";
        const auto signalled = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(sent_at.exchange(0)));
        EXPECT_LE(ended - signalled, std::chrono::seconds(2));
    }
}

}  // namespace
