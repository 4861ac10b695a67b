// `mendrel-agent test run` of the desktop example: the real agent starts a
// desktop worker as its child, which drives the example's order form on
// the simulated desktop, and the run ends in result.json with its steps and
// a screenshot.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/local/local_files.hpp"
#include "core/json.hpp"
#include "core/rfc3339.hpp"
#include "support/files.hpp"
#include "support/held_process.hpp"
#include "support/http_server.hpp"
#include "support/processes.hpp"
#include "support/run_exe.hpp"

namespace fs = std::filesystem;

namespace {

using mendrel::test::slurp;

TEST(TestRunDesktop, TheExampleRunsOnTheSimulatedDesktop) {
    mendrel::test::TempFolder dir;
    const fs::path example = fs::path(MENDREL_SOURCE_DIR) / "examples" / "desktop";
    const fs::path out = dir.path / "out";
    // The simulated desktop keeps its notes beside its description: a copy
    // keeps them out of the source tree.
    fs::copy_file(example / "desktop.json", dir.path / "desktop.json");
    // The worker's own session number keeps its desktop apart from other
    // tests' workers.
    auto r = mendrel::test::run_exe(
        {"test", "run", (example / "test.toml").string(), "--out", out.string()},
        {{"MENDREL_LOG", std::nullopt},
         {"NO_COLOR", "1"},
         {"HTTPS_PROXY", "socks5://127.0.0.1:1"},  // a desktop test does not read it
         {"MENDREL_SIM_DESKTOP", (dir.path / "desktop.json").string()},
         {"MENDREL_SIM_SESSION", "63"},
         {"MENDREL_SYSTEM_ROOT", (dir.path / "system").string()}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("order-form: passed in ")) << r.out;
    EXPECT_NE(r.out.find(" ms (desktop, Order form, timeout 60s)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("order placed for Ada"), std::string::npos) << r.out;

    const auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result.at("result"), "passed");
    const auto& steps = result.at("steps");
    ASSERT_EQ(steps.size(), 3u) << result.dump(2);
    EXPECT_EQ(steps[0].at("name"), "fill in");
    EXPECT_EQ(steps[1].at("name"), "place the order");
    EXPECT_EQ(steps[2].at("name"), "evidence");
    // The script's screenshot is evidence of the last step, a PNG file
    // beside result.json.
    bool shot = false;
    for (const auto& e : result.at("evidence"))
        if (e.at("step") == 2 && e.at("kind") == "screenshot" && e.at("part") == "03-evidence-shot1.png") shot = true;
    EXPECT_TRUE(shot) << result.at("evidence").dump(1);
    EXPECT_TRUE(slurp(out / "03-evidence-shot1.png").starts_with("\x89PNG\r\n\x1a\n"));
}

// A stop in the middle of a desktop run: the run ends by itself, its wait
// not waited out, with what it did (the finished step, the output), the
// step in progress "interrupted".
TEST(TestRunDesktop, AStopKeepsWhatTheDesktopRunDid) {
    mendrel::test::TempFolder dir;
    const fs::path example = fs::path(MENDREL_SOURCE_DIR) / "examples" / "desktop";
    fs::copy_file(example / "desktop.json", dir.path / "desktop.json");
    const fs::path test = dir.write("stopped.toml", R"(apiVersion = "v1"
kind = "Test"

[metadata]
name = "stopped"
owner = "tests"

[spec]
timeout = "60s"
desktop = { app = "Order form" }
script = '''
app.step("one");
app.fill({ role: "edit", name: "Customer" }, "Ada");
print("did one");
app.step("two");
app.screenshot("cue");
app.waitFor({ role: "button", name: "Never there" }, { timeout: 20000 });
'''
)");
    const fs::path out = dir.path / "out";
    mendrel::test::RunningExe exe(mendrel::test::test_binary(), {"test", "run", test.string(), "--out", out.string()},
                                  {{"MENDREL_LOG", "warn,mdr_runner::evidence=debug"},
                                   {"NO_COLOR", "1"},
                                   {"MENDREL_SIM_DESKTOP", (dir.path / "desktop.json").string()},
                                   {"MENDREL_SIM_SESSION", "62"},
                                   {"MENDREL_SYSTEM_ROOT", (dir.path / "system").string()}});
    // Step two has begun: its screenshot is being taken, then it waits.
    ASSERT_TRUE(exe.wait_for_err("cue")) << exe.wait().err;
    ::kill(exe.pid(), SIGTERM);
    auto r = exe.wait();
    EXPECT_EQ(r.status, 143) << r.out << r.err;
    const auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result.at("message"), "interrupted");
    const auto& steps = result.at("steps");
    ASSERT_EQ(steps.size(), 2u) << result.dump(2);
    EXPECT_EQ(steps[0].at("result"), "passed");
    EXPECT_EQ(steps[1].at("result"), "error");
    EXPECT_EQ(steps[1].at("error"), "interrupted");
    // The signal ended the wait: it was not waited out.
    EXPECT_LT(steps[1].at("duration_ms").get<uint64_t>(), 20000u) << steps[1].dump();
    // What the script printed, then the desktop's line of a run that did
    // not pass.
    EXPECT_TRUE(result.at("output").get<std::string>().starts_with("did one\ndesktop: session 62 "))
        << result.at("output");
}

// The secret stands in the app's window title, a control's name, id and
// value and a label, the script types it and reads it back and names a
// step and a screenshot after the label: nothing the run writes holds it
// (its output, the agent's log at trace with the worker's own lines, the
// files under --out and their names), and the worker's line of the app's
// start names the window with the mask.
TEST(TestRunDesktop, TheDesktopsTextsLeaveTheRunMasked) {
    const std::string secret = "Zq8vK2mW7xR4pL9t";
    mendrel::test::TempFolder dir;
    const fs::path desktop = dir.write("desktop.json", R"({
  "packaged_apps": [{"name": "Keys", "id": "Examples.Keys_1!App", "args": ["7714"]}],
  "programs": {"/bin/sleep": {"app_id": "Examples.Keys_1!App", "windows": [
    {"title": "Keys )" + secret + R"(", "class": "KeysFrame", "x": 100, "y": 100, "width": 420, "height": 260,
     "controls": [
       {"role": "edit", "name": "Customer", "value": "", "x": 20, "y": 20, "width": 200, "height": 24},
       {"role": "edit", "name": "Key )" + secret + R"(", "id": "id)" + secret + R"(", "value": "val )" + secret +
                                        R"(", "x": 20, "y": 50, "width": 200, "height": 24},
       {"role": "text", "name": "label )" + secret + R"(", "x": 20, "y": 80, "width": 300, "height": 24}
     ]}]}}
})");
    const fs::path test = dir.write("keys.toml", R"(apiVersion = "v1"
kind = "Test"

[metadata]
name = "keys"
owner = "tests"

[spec]
timeout = "30s"
desktop = { app = "Keys" }
evidence = "always"
script = '''
app.step("one");
app.fill({ role: "edit", name: "Customer" }, app.secret("k"));
print("customer " + app.readText({ role: "edit", name: "Customer" }));
const t = app.readText({ role: "text" });
app.step("step " + t);
print("all " + app.readText());
print("snap " + JSON.stringify(app.snapshot()));
app.screenshot("shot " + t);
app.waitFor({ window: "nowhere" }, { timeout: 300 });
'''

[spec.secrets]
k = { secretRef = "keys_k" }
)");
    const fs::path out = dir.path / "out";
    auto r = mendrel::test::run_exe({"test", "run", test.string(), "--out", out.string()},
                                    {{"MENDREL_LOG", "trace"},
                                     {"NO_COLOR", "1"},
                                     {"MENDREL_SECRET_KEYS_K", secret},
                                     {"MENDREL_SIM_DESKTOP", desktop.string()},
                                     {"MENDREL_SIM_SESSION", "60"},
                                     {"MENDREL_SYSTEM_ROOT", (dir.path / "system").string()}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The run read the app's texts (masked) and failed where it was meant to.
    EXPECT_NE(r.out.find("customer <secret:k>\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("step label <secret:k>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no window titled \"nowhere\""), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("desktop_worker: keys started (pid "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("), window Keys <secret:k> after "), std::string::npos) << r.err;

    std::vector<std::pair<std::string, std::string>> written{{"stdout", r.out}, {"stderr", r.err}};
    ASSERT_TRUE(fs::exists(out / "result.json"));
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        const std::string relative = fs::relative(entry.path(), out).generic_string();
        written.push_back({"the name " + relative, relative});
        if (entry.is_regular_file()) written.push_back({relative, slurp(entry.path())});
    }
    for (const auto& [where, bytes] : written)
        for (size_t at = 0; at + 6 <= secret.size(); ++at)
            EXPECT_EQ(bytes.find(secret.substr(at, 6)), std::string::npos)
                << where << " holds " << secret.substr(at, 6) << ":\n" << bytes.substr(0, 4096);
}

// An app that never shows its window: the run fails at its deadline, and
// the command ends its worker, which still waits for the window, and the
// app before it exits.
TEST(TestRunDesktop, AnAppThatNeverOpensEndsWithTheCommand) {
    mendrel::test::TempFolder dir;
    const fs::path desktop = dir.write("desktop.json", R"({
  "packaged_apps": [{"name": "Silent", "id": "Examples.Silent_1!App", "args": ["7713"]}],
  "programs": {"/bin/sleep": {"app_id": "Examples.Silent_1!App", "windows": []}}
})");
    const fs::path test = dir.write("silent.toml", R"(apiVersion = "v1"
kind = "Test"

[metadata]
name = "silent"
owner = "tests"

[spec]
timeout = "3s"
desktop = { app = "Silent" }
script = 'app.step("one");'
)");
    auto r = mendrel::test::run_exe({"test", "run", test.string()},
                                    {{"MENDREL_LOG", std::nullopt},
                                     {"NO_COLOR", "1"},
                                     {"MENDREL_SIM_DESKTOP", desktop.string()},
                                     {"MENDREL_SIM_SESSION", "61"},
                                     {"MENDREL_SYSTEM_ROOT", (dir.path / "system").string()}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Silent did not open within the run's timeout"), std::string::npos) << r.out;
    // What is left of the worker (its environment names this desktop) and
    // of the app (its command line): each must end within a few seconds,
    // as a killed process does, where they ran on for the window's wait.
    std::vector<std::pair<pid_t, int>> left;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] < '1' || name[0] > '9') continue;
        const std::string cmdline = slurp(e.path() / "cmdline");
        const std::string environ = slurp(e.path() / "environ");
        const bool app = cmdline == std::string("/bin/sleep\0" "7713\0", 16);
        const bool worker = environ.find("MENDREL_SIM_DESKTOP=" + desktop.string() + '\0') != std::string::npos;
        if (!app && !worker) continue;
        const pid_t pid = std::stoi(name);
        left.emplace_back(pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    }
    size_t running = 0;
    for (auto [pid, fd] : left) {
        if (fd < 0) continue;
        pollfd p{fd, POLLIN, 0};
        running += ::poll(&p, 1, 5000) == 0;
        ::close(fd);
    }
    EXPECT_EQ(running, 0u);
}

// The desktop worker stops (SIGSTOP) in the middle of a run: the script's
// own request tells the test that the run is in its step, the test stops
// the agent's worker and answers, and the click after it waits on the
// stopped worker. The run's timeout cuts the click and names it, the run's
// end gives the worker its 10 s to answer `close` and then ends it, naming
// it and the request it left unanswered; the run ends within its timeout and those 10 s (plus 2 s), the
// command soon after, and no worker is left.
TEST(TestRunDesktop, AStoppedWorkerEndsTheRunWithinItsBoundAndIsNamed) {
    mendrel::test::TempFolder dir;
    const fs::path example = fs::path(MENDREL_SOURCE_DIR) / "examples" / "desktop";
    fs::copy_file(example / "desktop.json", dir.path / "desktop.json");
    std::atomic<pid_t> agent{0};
    mendrel::test::HeldProcesses stopped;
    mendrel::test::HttpServer server;
    server.route("/now", [&](const mendrel::test::HttpRequest&) {
        if (const pid_t at = agent.load(); at > 0)
            for (pid_t pid : mendrel::test::process_descendants(at))
                stopped.hold_and_stop(pid, "desktop-worker");
        return mendrel::test::plain(200, "ok");
    });
    const fs::path test = dir.write("stopped.toml", R"(apiVersion = "v1"
kind = "Test"

[metadata]
name = "stopped"
owner = "tests"

[spec]
timeout = "8s"
desktop = { app = "Order form", allowHosts = ["127.0.0.1"] }
script = '''
app.step("one");
app.request("GET", ")" + server.url("/now") + R"(");
app.click({ role: "button", name: "Place order" });
print("never");
'''
)");
    const fs::path out = dir.path / "out";
    mendrel::test::RunningExe exe(mendrel::test::test_binary(), {"test", "run", test.string(), "--out", out.string()},
                                  {{"MENDREL_LOG", std::nullopt},
                                   {"NO_COLOR", "1"},
                                   {"MENDREL_SIM_DESKTOP", (dir.path / "desktop.json").string()},
                                   {"MENDREL_SIM_SESSION", "67"},
                                   {"MENDREL_SYSTEM_ROOT", (dir.path / "system").string()}});
    agent = exe.pid();
    auto r = exe.wait();
    const auto exited = std::chrono::system_clock::now();
    ASSERT_FALSE(stopped.empty()) << r.out << r.err;
    // Ended by the agent, never left stopped.
    EXPECT_EQ(stopped.kill_running(), 0u) << "the stopped worker outlived the command";

    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const auto result = mendrel::json::parse(slurp(out / "result.json"));
    const std::string cut = "timeout: the run did not finish within 8s (click { role: \"button\", name: \"Place order\" } at " +
                            test.string() + ":14)";
    // The worker is named with the oldest request it left unanswered (the
    // click's find, waited on since the click began).
    EXPECT_EQ(result.at("result"), "error") << result.dump(2);
    const std::string message = result.at("message").get<std::string>();
    EXPECT_TRUE(message.starts_with("desktop: the worker did not answer find for ")) << message;
    EXPECT_TRUE(message.ends_with("s and was ended; a new worker starts for the next run (the run: " + cut + ")"))
        << message;
    ASSERT_EQ(result.at("steps").size(), 1u) << result.dump(2);
    EXPECT_EQ(result.at("steps")[0].at("error"), cut);
    EXPECT_EQ(r.out.find("never"), std::string::npos) << r.out;
    const uint64_t duration_ms = result.at("duration_ms").get<uint64_t>();
    EXPECT_LE(duration_ms, 8000u + 10000u + 2000u);
    auto started = mendrel::parse_rfc3339(result.at("started_at").get<std::string>());
    ASSERT_TRUE(std::holds_alternative<mendrel::Timestamp>(started));
    const auto result_end = std::get<mendrel::Timestamp>(started).time_point() + std::chrono::milliseconds(duration_ms);
    EXPECT_LE(exited - result_end, std::chrono::seconds(2));
    std::printf("[ figure ] a stopped desktop worker: the run ended after %llu ms (bound %u ms)\n",
                static_cast<unsigned long long>(duration_ms), 8000u + 10000u + 2000u);
}

}  // namespace
