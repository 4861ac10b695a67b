// The built agent's `run` on a machine of two user sessions whose usage
// settings sample web usage, so that it keeps a usage worker in each, is
// stopped by Ctrl-C, by SIGTERM and by SIGKILL: every process it started
// (the workers, its script host) ends with it.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/fake_listener.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/run_exe.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string command_line(pid_t pid) {
    std::string text = test::process_command_line(pid);
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// Every process descended from `root` now, with a pidfd each, so that its
// end can be awaited after it has lost its parent.
std::map<pid_t, int> descendants(pid_t root) {
    std::map<pid_t, int> out;
    for (pid_t pid : test::process_descendants(root)) out[pid] = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return out;
}

// The processes of `watched` still running when `limit` has passed, each
// with its command line.
std::vector<std::string> still_running(const std::map<pid_t, int>& watched, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> left;
    for (const auto& [pid, fd] : watched) {
        if (fd < 0) continue;  // gone before it could be watched
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(rest.count(), 0))) == 0)
            left.push_back(std::to_string(pid) + " " + command_line(pid));
        ::close(fd);
    }
    return left;
}

TEST(RunStop, NothingItStartedOutlivesTheAgentHoweverItIsStopped) {
    for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        const test::TempFolder folder{"mendrel-stop-"};
        const fs::path desktop = folder.path / "desktop.json";
        std::ofstream(desktop) << R"({"sessions": [{"id": 1, "user": "ann", "state": "active", "locked": false},
                                                   {"id": 2, "user": "bob", "state": "active", "locked": false}]})";
        test::FakeListener listener;
        for (int i = 0; i < 100; ++i)
            listener.script("checkin", test::answer(200, R"({"desired_artifact":"art-1","next_checkin_s":60})",
                                                    {{"Content-Type", "application/json"}}));
        listener.script("config",
                        test::answer(200,
                                     R"({"abi":1,"revision":1,"monitors":[],"usage":{"object":"usage-main",)"
                                     R"("interval":"1h","port":0,"unmapped":"drop","web":{"domains":["example.com"],)"
                                     R"("idle_threshold":"60s"}}})",
                                     {{"Content-Type", "application/json"}}));
        test::RunningExe agent(test::test_binary(),
                               {"run", "--server-url", listener.url(), "--state-dir", (folder.path / "state").string(),
                                "--enrollment-token", "enroll-secret", "--chromium", "/nonexistent/chromium"},
                               {{"MENDREL_LOG", "info"},
                                {"NO_COLOR", "1"},
                                {"MENDREL_AGENT_TOKEN", std::nullopt},
                                {"MENDREL_INSTANCE_ID", std::nullopt},
                                {"MENDREL_SIM_DESKTOP", desktop.string()},
                                {"MENDREL_SYSTEM_ROOT", (folder.path / "system").string()},
                                {"TMPDIR", folder.path.string()}});
        // Both workers have been started: the second session's comes last.
        ASSERT_TRUE(agent.wait_for_err("sampling web usage in this session session=2")) << agent.wait().err;
        const auto watched = descendants(agent.pid());
        size_t workers = 0;
        for (const auto& [pid, fd] : watched) workers += command_line(pid).find(" usage-worker ") != std::string::npos;
        EXPECT_EQ(workers, 2u);

        ::kill(agent.pid(), signal);
        agent.wait();
        EXPECT_EQ(still_running(watched, 10s), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace mendrel::agent
