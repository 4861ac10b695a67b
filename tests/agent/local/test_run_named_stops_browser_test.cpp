// `mendrel-agent test run` telling what stopped: the page's renderer or the
// browser's GPU process stopped (SIGSTOP) while the cleanup clicks, found
// through the browser's processes; and a start page whose own script never
// yields, the run's timeout naming the navigation it cut. The step's error
// and the reasons of the pictures it lacks say the same.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/local/local_files.hpp"
#include "core/json.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/held_process.hpp"
#include "support/http_server.hpp"
#include "support/processes.hpp"
#include "support/run_exe.hpp"

namespace {

namespace fs = std::filesystem;
using mendrel::test::TempFolder;
using mendrel::test::chromium_path;
using mendrel::test::slurp;
using mendrel::test::test_doc;

// `test run` of `test` into `out` with the agent's Chromium started through
// a wrapper that writes its pid to `pid_file`.
mendrel::test::ExeResult run_with_pid(const TempFolder& dir, const fs::path& test, const fs::path& out,
                                      const fs::path& pid_file) {
    const fs::path wrapper = dir.write(
        "chromium", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec '" + chromium_path() + "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::add);
    return mendrel::test::run_exe({"test", "run", test.string(), "--chromium", wrapper.string(), "--no-sandbox",
                                   "--out", out.string()},
                                  {{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"}});
}

// The browser whose pid the wrapper wrote, held; none once it has ended.
std::optional<mendrel::test::HeldProcess> held_browser(const fs::path& pid_file) {
    return mendrel::test::HeldProcess::find(std::atoi(slurp(pid_file).c_str()), "--user-data-dir=");
}

// The cleanup stops a helper process of the browser (the page asks /stop,
// which stops each one of that type) and then clicks: the click fails with
// its wait's text and what stopped, and every picture of the step is
// listed with the same reason.
TEST(TestRunNamedStops, AStoppedRendererOrGpuProcessIsNamedByTheStepAndItsEvidence) {
    struct Case {
        const char* type;
        std::string part;
    };
    const Case cases[] = {
        {"--type=renderer", "its renderer is stopped"},
        {"--type=gpu-process", "the browser's GPU process is stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TempFolder dir;
        const fs::path pid_file = dir.path / "chromium.pid";
        mendrel::test::HeldProcesses stopped;
        mendrel::test::HttpServer server{[&](const mendrel::test::HttpRequest& request) {
            if (request.target.starts_with("/stop")) {
                // Held, the browser's id names no other process while its
                // helpers are looked for under it.
                if (const auto browser = held_browser(pid_file))
                    for (pid_t pid : mendrel::test::process_descendants(browser->pid()))
                        stopped.hold_and_stop(pid, c.type);
                return mendrel::test::html("stopped");
            }
            return mendrel::test::html("<button onclick=\"fetch('/stop')\">Stop</button><button>Go</button>");
        }};
        std::string doc = test_doc("stops",
                                   "app.cleanup(() => {\n  app.step('undo');\n"
                                   "  app.click({ role: 'button', name: 'Stop' });\n  app.wait(500);\n"
                                   "  app.click({ role: 'button', name: 'Go' });\n});\napp.step('a');\n",
                                   "browser = { startUrl = \"" + server.url("/") + "\" }\n");
        doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"8s\"");
        const fs::path test = dir.write("stops.toml", doc);
        const fs::path out = dir.path / "out";
        auto r = run_with_pid(dir, test, out, pid_file);
        stopped.kill_running();
        ASSERT_FALSE(stopped.empty()) << r.out << r.err;
        auto result = mendrel::json::parse(slurp(out / "result.json"));
        ASSERT_EQ(result["steps"].size(), 2u) << result["steps"].dump();
        const auto& undo = result["steps"][1];
        const std::string error = undo["error"].get<std::string>();
        const std::string why = "{ role: \"button\", name: \"Go\" }: the page did not answer within the action wait (" +
                                c.part + ")";
        EXPECT_EQ(error, "click: " + why);
        ASSERT_TRUE(undo.contains("evidence_missing")) << undo.dump();
        for (const auto& item : undo["evidence_missing"]) {
            const std::string reason = item["reason"].get<std::string>();
            // The trace frame of the Stop click may run out first.
            if (item["kind"] == "frame" && reason.starts_with("not taken within")) continue;
            EXPECT_EQ(reason, "not taken: " + why) << item["kind"];
        }
    }
}

// A frame of another site (its own renderer: `localhost` in a page from
// 127.0.0.1) stops answering while the page itself answers: its script
// never yields after a click, or its renderer is stopped (SIGSTOP, the
// renderer found by the memory the frame holds) when the script's own
// request asks the test's site for /stop. The next click in the frame fails
// within its wait and names the frame by its address (its query left out),
// not the page or its renderer; the page is not marked, and the main
// frame's reading after it passes.
TEST(TestRunNamedStops, AFrameThatStopsAnsweringIsNamedByItsAddress) {
    struct Case {
        const char* name;
        std::string stop;  // the script's lines that stop the frame
    };
    const Case cases[] = {
        {"its script never yields", "app.click({ frame: 'Inner frame', role: 'button', name: 'Hang' });\n"},
        {"its renderer is stopped", "app.request('GET', '/stop');\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path pid_file = dir.path / "chromium.pid";
        mendrel::test::HeldProcesses stopped;
        std::unique_ptr<mendrel::test::HttpServer> server;
        server = std::make_unique<mendrel::test::HttpServer>([&](const mendrel::test::HttpRequest& request) {
            if (request.target.starts_with("/stop")) {
                // The frame's renderer: the one holding the frame's 256 MB.
                const auto browser = held_browser(pid_file);
                if (!browser) return mendrel::test::html("no browser");
                pid_t largest = 0;
                long most = 0;
                for (pid_t pid : mendrel::test::process_descendants(browser->pid())) {
                    if (mendrel::test::process_command_line(pid).find("--type=renderer") == std::string::npos) continue;
                    std::istringstream statm(slurp(fs::path("/proc") / std::to_string(pid) / "statm"));
                    long size = 0, resident = 0;
                    statm >> size >> resident;
                    if (resident > most) most = resident, largest = pid;
                }
                stopped.hold_and_stop(largest, "--type=renderer");
                return mendrel::test::html("stopped");
            }
            if (request.target.starts_with("/frame"))
                return mendrel::test::html(
                    "<h1>Inner</h1><button onclick=\"setTimeout(() => { for(;;){} }, 0)\">Hang</button>"
                    "<button>Inside</button><script>window.held = new Uint8Array(256 << 20).fill(1);</script>");
            return mendrel::test::html("<h1>Main</h1><iframe title=\"Inner frame\" src=\"http://localhost:" +
                                       std::to_string(server->port()) + "/frame?token=kept-out\"></iframe>");
        });
        std::string doc = test_doc("frame",
                                   "app.step('a');\napp.waitFor({ frame: 'Inner frame', css: 'h1' });\n" + c.stop +
                                       "app.click({ frame: 'Inner frame', role: 'button', name: 'Inside' });\n",
                                   "browser = { startUrl = \"" + server->url("/") +
                                       "\", allowHosts = [\"localhost\"] }\n");
        doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"40s\"");
        // After the failed click, the cleanup reads the main frame.
        doc.replace(doc.find("app.step('a');"), 0, "app.cleanup(() => {\n  app.step('back');\n  print(app.readText({ css: 'h1' }));\n});\n");
        const fs::path test = dir.write("frame.toml", doc);
        const fs::path out = dir.path / "out";
        auto r = run_with_pid(dir, test, out, pid_file);
        stopped.kill_running();
        if (std::string(c.name) == "its renderer is stopped") {
            EXPECT_EQ(stopped.pids().size(), 1u) << r.out << r.err;
        }
        auto result = mendrel::json::parse(slurp(out / "result.json"));
        ASSERT_EQ(result["steps"].size(), 2u) << result["steps"].dump();
        const std::string why = "click: no element matches { role: \"button\", name: \"Inside\", frame: \"Inner frame\" } "
                                "(the frame http://localhost:" +
                                std::to_string(server->port()) + "/frame is not answering)";
        EXPECT_EQ(result["steps"][0]["error"], why) << r.out;
        EXPECT_EQ(result["steps"][1]["result"], "passed") << result["steps"][1].dump();
        EXPECT_EQ(result["output"], "Main\n");
        EXPECT_EQ(result.dump().find("the page is not answering"), std::string::npos) << result.dump();
        EXPECT_EQ(result.dump().find("renderer is stopped"), std::string::npos) << result.dump();
        std::printf("[ figure ] a frame whose %s: %llu ms\n", c.name + 4,
                    static_cast<unsigned long long>(result["duration_ms"].get<uint64_t>()));
    }
}

// A start page whose inline script never yields: the navigation never
// comes back, and the run's timeout says it cut the start navigation.
TEST(TestRunNamedStops, ATimeoutInTheStartNavigationNamesIt) {
    TempFolder dir;
    mendrel::test::HttpServer server{mendrel::test::html("<h1>Up</h1><script>for(;;){}</script>")};
    std::string doc = test_doc("start", "app.step('a');\nprint('ran');\n",
                               "browser = { startUrl = \"" + server.url("/") + "\" }\n");
    doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"8s\"");
    const fs::path test = dir.write("start.toml", doc);
    const fs::path out = dir.path / "out";
    auto r = mendrel::test::run_exe({"test", "run", test.string(), "--chromium", chromium_path(), "--no-sandbox",
                                     "--out", out.string()},
                                    {{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    auto result = mendrel::json::parse(slurp(out / "result.json"));
    const std::string message =
        "timeout: the run did not finish within 8s (start: navigation to " + server.url("/") + ")";
    EXPECT_EQ(result["message"], message);
    EXPECT_EQ(result["steps"][0]["name"], "start");
    EXPECT_EQ(result["steps"][0]["error"], message);
    EXPECT_TRUE(result["output"].is_null()) << result["output"];
    EXPECT_LE(result["duration_ms"].get<uint64_t>(), 8000u + 1500u);
}

}  // namespace
