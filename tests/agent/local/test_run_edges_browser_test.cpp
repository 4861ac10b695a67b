// The edges of a local `test run` in real Chromium against pages this test
// serves: a closed terminal (SIGHUP) stops the run as SIGTERM does; a
// file-size limit makes a write fail as a full disk does, and a browser
// run under it is refused before the browser starts; a run stopped
// while its browser starts began when the command did; the step "start"
// takes the start page's own time; the start page's note is masked; a run
// past its deadline still runs its cleanup, whose steps are not listed as
// not run.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "agent/local/local_files.hpp"
#include "core/json.hpp"
#include "core/rfc3339.hpp"
#include "support/chromium.hpp"
#include "platform/job.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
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
using mendrel::test::run_args;
using mendrel::test::agent_folders;

std::string with_timeout(std::string doc, const std::string& timeout) {
    doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"" + timeout + "\"");
    return doc;
}

// SIGHUP (the terminal or SSH session closed) ends the run as SIGTERM does:
// exit 129, the result written as "interrupted", the browser's folders
// gone. A stop signal ends the run where it stands: its cleanup does not
// run.
TEST(TestRunEdges, AClosedTerminalStopsTheRunAsSigtermDoes) {
    std::atomic<pid_t> agent{0};
    std::atomic<bool> sent{false};
    mendrel::test::HttpServer server{"<html><body><h1>Busy</h1><script>fetch('/now')</script></body></html>"};
    server.route("/now", [&](const mendrel::test::HttpRequest&) {
        if (agent.load() > 0 && !sent.exchange(true)) ::kill(agent.load(), SIGHUP);
        return mendrel::test::plain(200, "ok");
    });
    TempFolder dir;
    const fs::path test = dir.write(
        "hup.toml", test_doc("hup", "app.cleanup(() => print('cleanup ran'));\napp.step('wait');\n"
                                    "app.waitFor({ text: 'Never' });\n",
                             "browser = { startUrl = \"" + server.url("/") + "\" }\n"));
    const fs::path out = dir.path / "out";
    TempFolder tmp{TempFolder::for_sockets()};
    mendrel::test::RunningExe exe(mendrel::test::test_binary(), run_args(test, out), quiet_env(tmp.path));
    agent = exe.pid();
    auto r = exe.wait();
    agent = 0;
    ASSERT_TRUE(sent.load()) << r.out << r.err;
    EXPECT_EQ(r.status, 129) << r.out << r.err;
    EXPECT_NE(r.out.find("\ninterrupted\n"), std::string::npos) << r.out;
    const auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result.at("message"), "interrupted");
    EXPECT_EQ(r.out.find("cleanup ran"), std::string::npos) << r.out;
    EXPECT_EQ(agent_folders(tmp.path), std::vector<std::string>{});
}

// The terminal the run is on hangs up (its window or SSH connection
// closed): the kernel tells the terminal's session leader, the agent, and
// the group in front, the agent's own. The processes the agent started lead
// groups of their own, so only the agent hears it and ends the run with
// its whole result, as a SIGHUP sent to it alone does; the browser does not
// begin a shutdown of its own. Nothing the agent started outlives it.
TEST(TestRunEdges, AHungUpTerminalReachesTheAgentAloneAndTheRunEndsWithItsResult) {
    std::mutex mutex;
    std::condition_variable cv;
    bool reached = false;
    // The script's own request tells the test that the run is in its step.
    mendrel::test::HttpServer server{"<html><body><h1>Busy</h1></body></html>"};
    server.route("/now", [&](const mendrel::test::HttpRequest&) {
        {
            std::lock_guard lock(mutex);
            reached = true;
        }
        cv.notify_all();
        return mendrel::test::plain(200, "ok");
    });
    TempFolder dir;
    const fs::path test = dir.write(
        "hup.toml", test_doc("hup", "app.step('wait');\napp.request('GET', '/now');\napp.waitFor({ text: 'Never' });\n",
                             "browser = { startUrl = \"" + server.url("/") + "\" }\n"));
    const fs::path out = dir.path / "out";
    TempFolder tmp{TempFolder::for_sockets()};
    mendrel::test::RunningExe exe(mendrel::test::test_binary(), run_args(test, out), quiet_env(tmp.path),
                                  std::nullopt, true);
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return reached; });
    }
    // The run is in its step: its browser and script host are there.
    const pid_t agent = exe.pid();
    std::map<pid_t, int> started;
    size_t browsers = 0;
    for (pid_t pid : mendrel::test::process_descendants(agent)) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) continue;  // gone meanwhile
        started[pid] = fd;
        const std::string command = mendrel::test::process_command_line(pid);
        browsers += command.find("--remote-debugging-pipe") != std::string::npos;
        const auto stat = mendrel::platform::read_proc_stat(pid);
        if (stat) {
            EXPECT_NE(stat->pgid, agent) << pid << " " << command << " is in the agent's group";
        }
    }
    EXPECT_GE(browsers, 1u);
    exe.hang_up();
    auto r = exe.wait();
    EXPECT_EQ(r.status, 129);
    const auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result.at("result"), "error");
    EXPECT_EQ(result.at("message"), "interrupted");
    ASSERT_EQ(result.at("steps").size(), 1u) << result;
    EXPECT_EQ(result.at("steps")[0].at("name"), "wait");
    // Each ends with the agent: waited for without a bound, as it must come.
    for (const auto& [pid, fd] : started) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, -1), 1) << pid;
        ::close(fd);
    }
    EXPECT_EQ(agent_folders(tmp.path), std::vector<std::string>{});
}

// Past the file-size limit a write fails with its error, told as a full
// disk is, and the command ends with its own status, not by SIGXFSZ. The
// run is on the simulated desktop, where no browser asks for room first,
// so the write of its screenshot is what meets the limit.
TEST(TestRunEdges, AFileSizeLimitFailsTheWriteAsAFullDiskDoes) {
    TempFolder dir;
    const fs::path example = fs::path(MENDREL_SOURCE_DIR) / "examples" / "desktop";
    fs::copy_file(example / "desktop.json", dir.path / "desktop.json");
    const fs::path test = dir.write("limit.toml", R"(apiVersion = "v1"
kind = "Test"

[metadata]
name = "limit"
owner = "tests"

[spec]
timeout = "60s"
desktop = { app = "Order form" }
script = '''
app.step("open");
app.screenshot();
'''
)");
    const fs::path out = dir.path / "out";
    TempFolder tmp{TempFolder::for_sockets()};
    auto env = quiet_env(tmp.path);
    env["MENDREL_SIM_DESKTOP"] = (dir.path / "desktop.json").string();
    // The worker's own session number keeps its desktop apart from other
    // tests' workers.
    env["MENDREL_SIM_SESSION"] = "66";
    env["MENDREL_SYSTEM_ROOT"] = (dir.path / "system").string();
    std::vector<std::string> args = {"-c", "ulimit -f 4 && exec \"$0\" \"$@\"", mendrel::test::test_binary(),
                                     "test", "run", test.string(), "--out", out.string()};
    mendrel::test::RunningExe exe("/bin/sh", args, env);
    auto r = exe.wait();
    EXPECT_NE(r.status, 128 + SIGXFSZ) << r.out << r.err;
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("File too large"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(agent_folders(tmp.path), std::vector<std::string>{});
}

// A browser run under that limit is refused before the browser starts: its
// profile and cache would not fit, and the message says where to raise it.
TEST(TestRunEdges, AFileSizeLimitBelowTheBrowsersNeedIsRefusedAtTheStart) {
    mendrel::test::HttpServer server{"<html><body><h1>Big enough to shoot</h1></body></html>"};
    TempFolder dir;
    const fs::path test = dir.write(
        "limit.toml", test_doc("limit", "app.step('open');\napp.screenshot();\n",
                               "browser = { startUrl = \"" + server.url("/") + "\" }\n"));
    const fs::path out = dir.path / "out";
    TempFolder tmp{TempFolder::for_sockets()};
    std::vector<std::string> args = {"-c", "ulimit -f 4 && exec \"$0\" \"$@\"", mendrel::test::test_binary()};
    for (auto& a : run_args(test, out)) args.push_back(a);
    mendrel::test::RunningExe exe("/bin/sh", args, quiet_env(tmp.path));
    auto r = exe.wait();
    EXPECT_NE(r.status, 128 + SIGXFSZ) << r.out << r.err;
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE((r.out + r.err)
                  .find("error: the file-size limit (2 KiB, as `ulimit -f` sets it) is below the 64 MiB the browser "
                        "writes its profile and cache with; raise it where the agent starts"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(agent_folders(tmp.path), std::vector<std::string>{});
}

// A stop while the browser starts: the run that never started began when
// the command did, and its start plus its duration is no later than the
// command's end.
TEST(TestRunEdges, ARunStoppedDuringTheLaunchBeganWithTheCommand) {
    TempFolder dir;
    const fs::path test = dir.write("launch.toml", test_doc("launch", "app.step('one');\n",
                                                            "browser = { startUrl = \"http://127.0.0.1:9/\" }\n"));
    // A browser that takes a second before its starter is stopped, and
    // notes when it stops it.
    const fs::path stopped_at = dir.path / "stopped-at";
    const fs::path slow = dir.write("chromium-slow", "#!/bin/sh\nsleep 1\ndate +%s%N > '" + stopped_at.string() +
                                                         "'\nkill -TERM $PPID\nexec sleep 60\n");
    fs::permissions(slow, fs::perms::owner_all);
    const fs::path out = dir.path / "out";
    TempFolder tmp{TempFolder::for_sockets()};
    const auto began = std::chrono::system_clock::now();
    mendrel::test::RunningExe exe(mendrel::test::test_binary(), run_args(test, out, {}, slow.string()),
                                  quiet_env(tmp.path));
    auto r = exe.wait();
    const auto ended = std::chrono::system_clock::now();
    EXPECT_EQ(r.status, 143) << r.out << r.err;
    const auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result.at("message"), "interrupted");
    const auto parsed = mendrel::parse_rfc3339(result.at("started_at").get<std::string>());
    const auto* stamp = std::get_if<mendrel::Timestamp>(&parsed);
    ASSERT_TRUE(stamp) << result.dump();
    const auto started = stamp->time_point();
    // started_at is the command's start, not the stop: it comes before the
    // stop was sent (a second after the launch began), however slow the
    // machine.
    const auto stopped = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(std::stoll(slurp(stopped_at)))));
    EXPECT_GE(started + std::chrono::milliseconds(1), began);
    EXPECT_LT(started, stopped - std::chrono::milliseconds(900)) << "started_at is the command's start, not the stop";
    EXPECT_LE(started + std::chrono::milliseconds(result.at("duration_ms").get<int64_t>()),
              ended + std::chrono::milliseconds(5));
}

// A listening socket that never accepts: a page there never answers.
struct SilentPort {
    SilentPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 16);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~SilentPort() { ::close(fd); }
    int fd = -1;
    uint16_t port = 0;
};

// The step "start" is the start page's own: a start page that hung until
// the run's deadline shows the time it took.
TEST(TestRunEdges, TheStartStepTakesTheStartPagesTime) {
    SilentPort silent;
    TempFolder dir;
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.port) + "/";
    const fs::path test = dir.write(
        "hang.toml", with_timeout(test_doc("hang", "app.step('open');\n", "browser = { startUrl = \"" + url + "\" }\n"),
                                  "3s"));
    const fs::path out = dir.path / "out";
    TempFolder tmp{TempFolder::for_sockets()};
    auto r = mendrel::test::run_exe(run_args(test, out), quiet_env(tmp.path));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto result = mendrel::json::parse(slurp(out / "result.json"));
    ASSERT_FALSE(result.at("steps").empty()) << result.dump();
    const auto& start = result.at("steps")[0];
    EXPECT_EQ(start.at("name"), "start");
    EXPECT_EQ(start.at("result"), "failed");
    // It runs from the start page's opening (after the browser's launch,
    // however long a loaded machine makes that: never from the command's
    // start) to the run's deadline.
    const uint64_t began = start.at("offset_ms").get<uint64_t>(), took = start.at("duration_ms").get<uint64_t>();
    EXPECT_GT(began, 0u) << result.dump();
    EXPECT_GT(took, 0u) << result.dump();
    EXPECT_GE(began + took, 2900u) << result.dump();
}

// The start page's note names the address the site answered from, which
// may hold a secret the site sent back: it is masked on the summary, in the
// log and in the result.
TEST(TestRunEdges, TheStartPagesNoteIsMasked) {
    const std::string password = "s3cr3t-Pw-xyz";
    mendrel::test::HttpServer server{"<html><body>home</body></html>"};
    server.route("/", [&](const mendrel::test::HttpRequest&) {
        return mendrel::test::plain(302, "", {{"Location", "/denied?pw=" + password}});
    });
    server.route("/denied", mendrel::test::html("<h1>Denied</h1>", 403));
    TempFolder dir;
    const auto secrets = mendrel::test::secrets_file(dir, {{"s", password}});
    const fs::path test = dir.write(
        "note.toml", test_doc("note", "app.step('open');\n",
                              "browser = { startUrl = \"" + server.url("/") +
                                  "\", httpAuth = { user = \"alice\", password = \"s\", hosts = [\"127.0.0.1\"] } }\n",
                              secrets.table));
    const fs::path out = dir.path / "out";
    TempFolder tmp{TempFolder::for_sockets()};
    auto env = quiet_env(tmp.path);
    env["MENDREL_LOG"] = "mdr_runner=info";
    auto r = mendrel::test::run_exe(run_args(test, out, {"--secrets", secrets.file.string()}), env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("start page " + server.url("/denied") + "?pw=<secret:s> answered 403\n"), std::string::npos)
        << r.out;
    for (const auto& [where, text] : {std::pair{"stdout", r.out}, std::pair{"stderr", r.err},
                                      std::pair{"result.json", slurp(out / "result.json")}})
        EXPECT_EQ(text.find(password), std::string::npos) << where << ": " << text;
}

// The run's deadline ends the script and its cleanup still runs, with its
// own time; a step the cleanup opens is listed once, as it ran.
TEST(TestRunEdges, ARunPastItsDeadlineRunsItsCleanup) {
    mendrel::test::HttpServer server{"<html><body><h1>Shop</h1></body></html>"};
    TempFolder dir;
    const fs::path test = dir.write(
        "late.toml",
        with_timeout(test_doc("late",
                              "app.cleanup(() => {\n  app.step('tidy');\n  print('cleanup ran');\n});\n"
                              "app.step('wait');\napp.waitFor({ text: 'Never' });\n",
                              "browser = { startUrl = \"" + server.url("/") + "\" }\n"),
                     "3s"));
    const fs::path out = dir.path / "out";
    TempFolder tmp{TempFolder::for_sockets()};
    auto r = mendrel::test::run_exe(run_args(test, out), quiet_env(tmp.path));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\ntimeout: the run did not finish within 3s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--- output\ncleanup ran\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  02 cleanup: tidy "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not run"), std::string::npos) << r.out;
    const auto result = mendrel::json::parse(slurp(out / "result.json"));
    ASSERT_EQ(result.at("steps").size(), 2u) << result.dump();
    EXPECT_EQ(result.at("steps")[1].at("result"), "passed") << result.dump();
}

}  // namespace
