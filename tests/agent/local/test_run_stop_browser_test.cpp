// `mendrel-agent test run` stopped by Ctrl-C or SIGTERM in real Chromium
// (or, for the launch, a stand-in that never answers), against pages this
// test serves: from any point of the run the command ends with 128 plus the
// signal, long before anything the run waits for could end it (the pages
// never answer), and the result keeps what the run did before the signal. A
// signal in the command's first moments leaves no earlier run's result
// behind. How soon after the signal the command ends is a figure of the
// machine and its load: bench/browser/test_run_stop.cpp.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <optional>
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
#include "agent/local/test_run_child.hpp"

namespace {

namespace fs = std::filesystem;
using mendrel::test::chromium_path;
using mendrel::test::slurp;
using mendrel::test::TempFolder;
using mendrel::test::test_doc;
using mendrel::test::quiet_env;
using mendrel::test::run_args;
using mendrel::test::agent_folders;
using steady = std::chrono::steady_clock;

std::string file_names(const fs::path& dir) {
    std::string names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names += e.path().lexically_relative(dir).string() + " ";
    return names;
}

// The start of a step's row in the summary: "  01 one ".
std::string fmt_step_row(size_t index, const std::string& name) {
    return (index < 9 ? "  0" : "  ") + std::to_string(index + 1) + " " + name + " ";
}

// Sends the signal to the agent once, when the page asks for the route it
// is bound to, and notes when.
struct Sender {
    std::atomic<pid_t> agent{0};
    std::atomic<int> signal{0};
    std::atomic<steady::rep> sent_at{0};

    void send() {
        const int sig = signal.exchange(0);
        if (sig == 0 || agent.load() <= 0) return;
        sent_at = steady::now().time_since_epoch().count();
        ::kill(agent.load(), sig);
    }
    std::optional<steady::time_point> sent() const {
        if (sent_at.load() == 0) return std::nullopt;
        return steady::time_point(steady::duration(sent_at.load()));
    }
};

// The page of the screenshot point: its main thread spins a second after
// the load, so that no screenshot of it ever comes, and a worker asks for /now
// a while later, while the run waits for its screenshot.
const char* kSpinningPage = R"html(<html><body><h1>Spinning</h1><script>
window.addEventListener('load', () => {
  new Worker(URL.createObjectURL(new Blob(["setTimeout(() => fetch('/now'), 2000)"])));
  setTimeout(() => { for (;;) {} }, 1000);
});
</script></body></html>)html";

// The renderer processes among the descendants of `ancestor`.
std::vector<pid_t> renderers_under(pid_t ancestor) {
    std::map<pid_t, pid_t> parent;
    const auto entries = mendrel::test::process_entries();
    for (const auto& e : entries) parent[e.pid] = e.parent;
    std::vector<pid_t> out;
    for (const auto& e : entries) {
        if (mendrel::test::process_command_line(e.pid).find("--type=renderer") == std::string::npos) continue;
        for (pid_t up = e.parent; up > 1; up = parent.count(up) ? parent[up] : 0)
            if (up == ancestor) {
                out.push_back(e.pid);
                break;
            }
    }
    return out;
}

// A stand-in for Chromium that signals the agent starting it and never
// answers on its pipes.
fs::path signalling_browser(const TempFolder& dir, const char* signal_name) {
    const fs::path path = dir.write(std::string("chromium-") + signal_name,
                                    std::string("#!/bin/sh\nkill -") + signal_name + " $PPID\nexec sleep 60\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// From every point of a run a stop signal ends the command, with 128 plus
// the signal, the result written as an error "interrupted", the
// browser's folders gone; what the run did before the signal stays in the
// result: its steps with their evidence, its output; the step in progress
// ends "error" "interrupted".
TEST(TestRunStop, AStopEndsTheRunFromEveryPointAndKeepsWhatItDid) {
    Sender sender;
    mendrel::test::HttpServer server{"<html><body><h1>Here</h1></body></html>"};
    server.route("/hang", [&](const mendrel::test::HttpRequest&) {
        sender.send();
        return mendrel::test::hang_reply();
    });
    server.route("/spin", mendrel::test::html(kSpinningPage));
    server.route("/now", [&](const mendrel::test::HttpRequest&) {
        sender.send();
        return mendrel::test::plain(200, "ok");
    });
    TempFolder dir;
    struct Case {
        const char* name;
        std::string start_url;
        std::string script;
        bool fake_browser = false;
        // Whether the step done before the signal surely has its evidence.
        bool evidence = false;
        // The steps of result.json: name, result, error.
        std::vector<std::array<std::string, 3>> steps;
    };
    const std::string done_step = "app.step('one');\nprint('did one');\n";
    const Case cases[] = {
        {"launch", server.url("/"), "app.step('one');\n", true, false, {}},
        {"start-page", server.url("/hang"), "app.step('one');\n", false, false,
         {{"start", "error", "interrupted"}, {"one", "not_run", ""}}},
        {"load-wait", server.url("/"), done_step + "app.step('two');\napp.navigate('/hang');\n", false, true,
         {{"one", "passed", ""}, {"two", "error", "interrupted"}}},
    };
    for (const auto& c : cases) {
        for (const auto& [sig, status, signal_name] :
             {std::tuple{SIGINT, 130, "INT"}, std::tuple{SIGTERM, 143, "TERM"}}) {
            SCOPED_TRACE(std::string(c.name) + " " + signal_name);
            const std::string name = std::string(c.name) + "-" + std::to_string(status);
            const fs::path test = dir.write(
                name + ".toml", test_doc(name, c.script, "browser = { startUrl = \"" + c.start_url + "\" }\n"));
            const fs::path out = dir.path / name;
            TempFolder tmp{TempFolder::for_sockets()};
            const std::string browser =
                c.fake_browser ? signalling_browser(dir, signal_name).string() : chromium_path();
            sender.signal = c.fake_browser ? 0 : sig;
            const auto started = steady::now();
            mendrel::test::RunningExe exe(mendrel::test::test_binary(), run_args(test, out, {}, browser),
                                          quiet_env(tmp.path));
            sender.agent = exe.pid();
            auto r = exe.wait();
            const auto ended = steady::now();
            sender.agent = 0;
            const auto signalled = c.fake_browser ? started : sender.sent();
            sender.sent_at = 0;
            ASSERT_TRUE(signalled) << r.out << r.err;
            EXPECT_EQ(r.status, status) << r.out << r.err;
            EXPECT_GE(ended, *signalled);
            EXPECT_TRUE(r.out.starts_with(name + ": error in ")) << r.out;
            EXPECT_NE(r.out.find("\ninterrupted\n"), std::string::npos) << r.out;
            EXPECT_EQ(agent_folders(tmp.path), std::vector<std::string>{}) << "the browser's folders are removed";

            const auto result = mendrel::json::parse(slurp(out / "result.json"));
            EXPECT_EQ(result.at("result"), "error");
            EXPECT_EQ(result.at("message"), "interrupted");
            const auto& steps = result.at("steps");
            ASSERT_EQ(steps.size(), c.steps.size()) << result.dump();
            for (size_t i = 0; i < c.steps.size(); ++i) {
                EXPECT_EQ(steps[i].at("name"), c.steps[i][0]);
                EXPECT_EQ(steps[i].at("result"), c.steps[i][1]);
                if (c.steps[i][2].empty()) {
                    EXPECT_TRUE(steps[i].at("error").is_null()) << steps[i].dump();
                } else {
                    EXPECT_EQ(steps[i].at("error"), c.steps[i][2]);
                }
                // The summary lists the step too.
                EXPECT_NE(r.out.find(fmt_step_row(i, c.steps[i][0])), std::string::npos) << r.out;
            }
            if (!c.steps.empty() && c.steps[0][0] == "one") {
                EXPECT_EQ(result.at("output"), "did one\n");
            }
            if (c.evidence) {
                // The step done before the signal keeps its evidence.
                std::vector<std::string> parts;
                for (const auto& item : result.at("evidence"))
                    if (item.at("step") == 0) parts.push_back(item.at("part").get<std::string>());
                EXPECT_NE(std::find(parts.begin(), parts.end(), "01-one.png"), parts.end()) << result.dump();
                EXPECT_NE(std::find(parts.begin(), parts.end(), "01-one.snapshot.json"), parts.end());
                for (const auto& part : parts) EXPECT_TRUE(fs::exists(out / part)) << part;
                EXPECT_EQ(steps[0].at("evidence").size(), parts.size());
            }
        }
    }
}

// Busy loops on every core the machine lends this test, as many as asked,
// while it lives.
class CpuHog {
public:
    explicit CpuHog(unsigned loops) {
        for (unsigned i = 0; i < loops; ++i)
            threads_.emplace_back([this] {
                uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed)) n = n * 6364136223846793005ULL + 1;
                sink_.fetch_add(n, std::memory_order_relaxed);
            });
    }
    ~CpuHog() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sink_{0};
    std::vector<std::thread> threads_;
};

// A stop while the run waits for a screenshot that cannot come (the page's
// renderer is stopped, so no frame is drawn): the command ends, the step
// done before keeps its evidence and the waiting step ends
// "interrupted".
TEST(TestRunStop, AStopWhileAScreenshotIsAwaitedEndsTheRun) {
    std::atomic<pid_t> agent{0};
    mendrel::test::HeldProcesses frozen;
    mendrel::test::HttpServer server{"<html><body><h1>Here</h1></body></html>"};
    server.route("/freeze", [&](const mendrel::test::HttpRequest&) {
        for (pid_t pid : renderers_under(agent.load())) frozen.hold_and_stop(pid, "--type=renderer");
        return mendrel::test::plain(200, "frozen");
    });
    TempFolder dir;
    const fs::path test = dir.write(
        "shot.toml", test_doc("shot",
                              "app.step('one');\nprint('did one');\napp.step('two');\napp.request('GET', '" +
                                  server.url("/freeze") + "');\napp.screenshot();\n",
                              "browser = { startUrl = \"" + server.url("/") + "\" }\n"));
    const fs::path out = dir.path / "shot";
    // The browser's folders in memory: their removal before the command
    // exits is not held up by a stalled disk.
    TempFolder tmp{TempFolder::for_sockets_in_memory()};
    auto env = quiet_env(tmp.path);
    env["MENDREL_LOG"] = "warn,mdr_runner::evidence=debug";
    mendrel::test::RunningExe exe(mendrel::test::test_binary(), run_args(test, out), env);
    agent = exe.pid();
    // The screenshot asked for once the renderer is stopped: it never comes.
    if (!exe.wait_for_err("shot1")) {
        auto r = exe.wait();
        FAIL() << r.out << r.err;
    }
    ASSERT_FALSE(frozen.empty()) << "no renderer of the run was found";
    const auto signalled = steady::now();
    ::kill(exe.pid(), SIGTERM);
    auto r = exe.wait();
    const auto ended = steady::now();
    frozen.signal_all(SIGCONT);
    EXPECT_EQ(r.status, 143) << r.out << r.err;
    EXPECT_GE(ended, signalled);
    const auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result.at("message"), "interrupted");
    const auto& steps = result.at("steps");
    ASSERT_EQ(steps.size(), 2u) << result.dump();
    EXPECT_EQ(steps[0].at("result"), "passed");
    EXPECT_EQ(steps[1].at("result"), "error");
    EXPECT_EQ(steps[1].at("error"), "interrupted");
    EXPECT_EQ(result.at("output"), "did one\n");
    EXPECT_EQ(agent_folders(tmp.path), std::vector<std::string>{}) << "the browser's folders are removed";
}

// On a machine whose cores run six busy loops, a run still passes, and a
// stop signal still ends the command with 128 plus the signal.
TEST(TestRunStop, TheCommandEndsOnABusyMachine) {
    Sender sender;
    mendrel::test::HttpServer server{"<html><body><h1>Here</h1></body></html>"};
    server.route("/hang", [&](const mendrel::test::HttpRequest&) {
        sender.send();
        return mendrel::test::hang_reply();
    });
    TempFolder dir;
    const std::string browser = "browser = { startUrl = \"" + server.url("/") + "\" }\n";
    const fs::path passes = dir.write("passes.toml", test_doc("passes", "app.step('one');\napp.step('two');\n", browser));
    const fs::path stopped =
        dir.write("stopped.toml", test_doc("stopped", "app.step('one');\napp.navigate('/hang');\n", browser));
    const CpuHog hog(6);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TempFolder tmp{TempFolder::for_sockets()};
        const fs::path out = dir.path / ("passes-" + std::to_string(round));
        auto r = mendrel::test::run_exe(run_args(passes, out), quiet_env(tmp.path));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto result = mendrel::json::parse(slurp(out / "result.json"));
        EXPECT_EQ(result.at("result"), "passed");

        const fs::path stopped_out = dir.path / ("stopped-" + std::to_string(round));
        sender.signal = SIGTERM;
        mendrel::test::RunningExe exe(mendrel::test::test_binary(), run_args(stopped, stopped_out),
                                      quiet_env(tmp.path));
        sender.agent = exe.pid();
        auto s = exe.wait();
        const auto ended = steady::now();
        sender.agent = 0;
        const auto signalled = sender.sent();
        sender.sent_at = 0;
        ASSERT_TRUE(signalled) << s.out << s.err;
        EXPECT_EQ(s.status, 143) << s.out << s.err;
        EXPECT_GE(ended, *signalled);
        const auto stopped_result = mendrel::json::parse(slurp(stopped_out / "result.json"));
        EXPECT_EQ(stopped_result.at("message"), "interrupted");
    }
}

// Whether the process catches the signal (its handler is installed).
bool catches(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// A signal in the command's first moments, as soon as the process hears it:
// the command still ends with 128 plus the signal, and the earlier run's
// result and evidence in the output folder are gone (the folder holds this
// run's "interrupted" result, or none).
TEST(TestRunStop, ASignalAtStartUpLeavesNoEarlierResult) {
    TempFolder dir;
    const fs::path test = dir.write("early.toml", test_doc("early", "app.step('one');\n",
                                                           "browser = { startUrl = \"http://127.0.0.1:9/\" }\n"));
    const fs::path sleeper = dir.write("chromium-sleeps", "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(sleeper, fs::perms::owner_all);
    for (const auto& [sig, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(status);
        const fs::path out = dir.path / ("early-" + std::to_string(status));
        fs::create_directories(out);
        std::ofstream(out / "01-old.png") << "old";
        std::ofstream(out / "result.json")
            << R"({"run_id":"stale","result":"passed","evidence":[{"part":"01-old.png","step":0}]})";
        TempFolder tmp{TempFolder::for_sockets()};
        mendrel::test::RunningExe exe(mendrel::test::test_binary(), run_args(test, out, {}, sleeper.string()),
                                      quiet_env(tmp.path));
        while (!catches(exe.pid(), sig)) std::this_thread::yield();
        ::kill(exe.pid(), sig);
        auto r = exe.wait();
        EXPECT_EQ(r.status, status) << r.out << r.err;
        EXPECT_FALSE(fs::exists(out / "01-old.png"));
        if (fs::exists(out / "result.json")) {
            const auto result = mendrel::json::parse(slurp(out / "result.json"));
            EXPECT_EQ(result.at("message"), "interrupted") << result.dump();
        }
        EXPECT_EQ(agent_folders(tmp.path), std::vector<std::string>{});
    }
}

// A stop in the main phase skips the cleanup the script registered: no
// cleanup function starts, and the step "cleanup" is listed as not run for
// the stop's reason, never as a step that ran and failed. A stopped run
// whose result cannot be written (its --out folder taken away meanwhile)
// fails the command with 2, saying so in a sentence.
TEST(TestRunStop, AStopSkipsTheCleanupAndAResultNotWrittenFailsTheCommand) {
    Sender sender;
    fs::path swap;  // when set, --out becomes a plain file before the signal
    mendrel::test::HttpServer server{"<html><body><h1>Here</h1></body></html>"};
    server.route("/hang", [&](const mendrel::test::HttpRequest&) {
        if (!swap.empty()) {
            fs::remove_all(swap);
            std::ofstream(swap) << "no folder";
        }
        sender.send();
        return mendrel::test::hang_reply();
    });
    TempFolder dir;
    const std::string script = "app.cleanup(() => { app.step('undo'); print('cleaned'); });\napp.step('one');\n"
                               "app.navigate('/hang');\napp.step('two');\n";
    for (const bool unwritable : {false, true}) {
        SCOPED_TRACE(unwritable ? "unwritable" : "written");
        const std::string name = unwritable ? "unwritable" : "written";
        const fs::path test =
            dir.write(name + ".toml", test_doc(name, script, "browser = { startUrl = \"" + server.url("/") + "\" }\n"));
        const fs::path out = dir.path / name;
        TempFolder tmp{TempFolder::for_sockets()};
        swap = unwritable ? out : fs::path();
        sender.signal = SIGINT;
        mendrel::test::RunningExe exe(mendrel::test::test_binary(), run_args(test, out, {}, chromium_path()),
                                      quiet_env(tmp.path));
        sender.agent = exe.pid();
        auto r = exe.wait();
        sender.agent = 0;
        ASSERT_TRUE(sender.sent()) << r.out << r.err;
        sender.sent_at = 0;
        EXPECT_EQ(r.out.find("cleaned"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(fmt_step_row(2, "cleanup")), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("not run: interrupted\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("error: interrupted"), std::string::npos) << r.out;
        if (unwritable) {
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_NE(r.out.find("\nthe run was interrupted, but its result could not be written: "), std::string::npos)
                << r.out;
            EXPECT_NE(r.err.find("writing " + out.string() + ": "), std::string::npos) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 130) << r.out << r.err;
        const auto result = mendrel::json::parse(slurp(out / "result.json"));
        EXPECT_EQ(result.at("message"), "interrupted");
        // The steps the script did not reach after those it did, the
        // cleanup's after every step of the test, named as they would run.
        const auto& steps = result.at("steps");
        ASSERT_EQ(steps.size(), 4u) << result.dump();
        EXPECT_EQ(steps[0].at("name"), "one");
        EXPECT_EQ(steps[0].at("result"), "error");
        EXPECT_EQ(steps[1].at("name"), "two");
        EXPECT_EQ(steps[1].at("result"), "not_run");
        EXPECT_EQ(steps[2].at("name"), "cleanup");
        EXPECT_EQ(steps[2].at("result"), "not_run");
        EXPECT_EQ(steps[2].at("error"), "interrupted");
        EXPECT_TRUE(steps[2].at("evidence").empty()) << steps[2].dump();
        EXPECT_EQ(steps[3].at("name"), "cleanup: undo");
        EXPECT_EQ(steps[3].at("result"), "not_run");
    }
}

// `--step` naming a step that never ran, written in the script or named as
// it runs, is an error; a step that ran stops the run after it.
TEST(TestRunStop, AStepToStopAfterThatNeverRanIsAnError) {
    mendrel::test::HttpServer server{"<html><body><h1>Here</h1></body></html>"};
    TempFolder dir;
    struct Case {
        const char* name;
        std::string script;
        std::string step;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"dynamic", "app.step('a');\nfor (const n of [1, 2]) app.step(`item ${n}`);\n", "item 9", 2,
         "step item 9 never ran"},
        {"static", "app.step('a');\nif (Date.now() < 0) app.step('b');\n", "b", 2, "step b never ran"},
        {"ran", "app.step('a');\nfor (const n of [1, 2]) app.step(`item ${n}`);\n", "item 1", 0,
         "stopped after step item 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path test = dir.write(std::string(c.name) + ".toml",
                                        test_doc(c.name, c.script, "browser = { startUrl = \"" + server.url("/") + "\" }\n"));
        const fs::path out = dir.path / c.name;
        TempFolder tmp{TempFolder::for_sockets()};
        auto r = mendrel::test::run_exe(run_args(test, out, {"--step", c.step}), quiet_env(tmp.path));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find("\n" + c.message + "\n"), std::string::npos) << r.out;
        const auto result = mendrel::json::parse(slurp(out / "result.json"));
        EXPECT_EQ(result.at("message"), c.message);
        EXPECT_EQ(result.at("result"), c.status == 0 ? "passed" : "error");
    }
}

// A local run lists the downloads it kept in result.json, each with the
// step it began in; the next run into the folder takes them away.
TEST(TestRunStop, DownloadsAreListedAndAReusedFolderDropsThem) {
    mendrel::test::HttpServer server{
        "<html><body><a id=\"dl\" href=\"/report\" download=\"report.txt\">report</a></body></html>"};
    server.route("/report", mendrel::test::plain(200, "0123456789", {{"Content-Type", "application/octet-stream"}}));
    TempFolder dir;
    const std::string browser = "browser = { startUrl = \"" + server.url("/") + "\" }\n";
    const fs::path with = dir.write(
        "with.toml", test_doc("with", "app.step('open');\napp.step('get');\napp.click('#dl');\n"
                                      "app.waitFor({ download: 'report' });\napp.step('after');\n",
                              browser));
    const fs::path without = dir.write("without.toml", test_doc("without", "app.step('open');\n", browser));
    const fs::path out = dir.path / "out";
    TempFolder tmp{TempFolder::for_sockets()};
    auto r = mendrel::test::run_exe(run_args(with, out), quiet_env(tmp.path));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result.at("downloads"), mendrel::json::parse(R"([{"name":"01-report.txt","size":10,"step":1}])"));
    EXPECT_EQ(slurp(out / "downloads" / "01-report.txt"), "0123456789");

    r = mendrel::test::run_exe(run_args(without, out), quiet_env(tmp.path));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_FALSE(result.contains("downloads"));
    EXPECT_FALSE(fs::exists(out / "downloads")) << file_names(out);
}

}  // namespace
