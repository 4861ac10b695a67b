// The built agent's `explore` as a child of the test, against the listener
// stand-in: the pairing with its console lines, the enrollment's body and
// headers, the refused pairing code, a Chromium that cannot start, the
// first exploration poll, the check-in before any case poll, and the stop
// by Ctrl-C with its unpairing (the child starts Chromium with
// launch_browser()).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/service/service_support.hpp"
#include "core/json.hpp"
#include "support/run_exe.hpp"
#include "support/worker_child.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using mendrel::test::chromium_path;
using mendrel::test::slurp;

// One `mendrel-agent explore` child; its two streams go to two files.
class ExploreChild {
public:
    ExploreChild(std::vector<std::string> args, const fs::path& dir,
                 std::vector<std::pair<std::string, std::string>> env = {})
        : out_(dir / "out"), err_(dir / "err") {
        std::string bin = test::test_binary();
        args.insert(args.begin(), "explore");
        // A temporary folder of its own: the start-up sweep of a shared one
        // may find, remove and log the profile another program left there.
        const fs::path tmp = dir / "tmp";
        fs::create_directories(tmp);
        pid_ = ::fork();
        if (pid_ == 0) {
            int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::close_range(3, ~0U, 0);
            for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                                     "all_proxy", "MENDREL_LOG", "MENDREL_PAIRING_CODE", "MENDREL_SERVER_URL"})
                ::unsetenv(name);
            ::setenv("NO_COLOR", "1", 1);
            ::setenv("HOME", dir.c_str(), 1);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{bin.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(bin.c_str(), argv.data());
            ::_exit(127);
        }
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int stop(int signal = SIGINT) {
        ::kill(pid_, signal);
        return wait();
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }
    ~ExploreChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
};

struct PairedExe : ::testing::Test {
    service_test::NoProxyEnv no_proxy;
    test::FakeListener listener{test::FakeListenerOptions{.enrollment_token = "PAIR-7Q2K"}};
    test::TempFolder folder{{.prefix = "mendrel-paired-", .mode = fs::perms(0755)}};
    fs::path dir = folder.path;

    std::vector<std::string> args(std::vector<std::string> extra = {}) {
        std::vector<std::string> a{"--server-url", listener.url(), "--pair", "PAIR-7Q2K", "--chromium",
                                   chromium_path()};
        if (::geteuid() != 0) a.push_back("--no-sandbox");
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
};

TEST_F(PairedExe, PairsServesAndUnpairsOnCtrlC) {
    listener.script("checkin", [] {
        auto a = test::answer(200, R"({"next_checkin_s":5})", {{"Content-Type", "application/json"}});
        a.delay = 300ms;  // no case poll may start before this answer
        return a;
    }());
    ExploreChild child(args({"--sessions", "0"}), dir);
    ASSERT_TRUE(listener.wait_exchanges("explore/poll", 1));
    ASSERT_TRUE(listener.wait_exchanges("cases/poll", 1));

    auto enroll = listener.exchanges("enroll");
    ASSERT_EQ(enroll.size(), 1u);
    EXPECT_EQ(enroll[0].headers.at("authorization"), "Bearer PAIR-7Q2K");
    EXPECT_EQ(enroll[0].headers.at("user-agent"), "mendrel-agent/1.1.0");
    auto facts = json::parse(enroll[0].body);
    EXPECT_EQ(facts.at("os"), "linux");
    EXPECT_EQ(facts.at("version"), "1.1.0");
    EXPECT_FALSE(facts.at("arch").get<std::string>().empty());
    EXPECT_EQ(facts.at("browser").at("available"), true);
    EXPECT_FALSE(facts.contains("desktop"));

    auto poll = listener.exchanges("explore/poll").at(0);
    EXPECT_EQ(poll.body, R"({"sessions":[],"capacity":1,"live":[]})");
    EXPECT_EQ(poll.headers.at("authorization"), "Bearer runner-secret");

    auto checkin = listener.exchanges("checkin").at(0);
    auto report = json::parse(checkin.body);
    EXPECT_EQ(report.at("health"), "healthy");
    EXPECT_TRUE(report.at("applied_artifact").is_null());
    EXPECT_EQ(json::write(report.at("explore")), R"({"sessions":1})");
    EXPECT_EQ(report.at("live"), true);
    EXPECT_EQ(report.at("test_api"), 1);
    EXPECT_FALSE(report.contains("desktop"));
    EXPECT_GE(listener.exchanges("cases/poll").at(0).at - checkin.at, 300ms);

    EXPECT_EQ(child.stop(), 0);
    EXPECT_EQ(child.out(),
              "Paired: this computer is your exploration runner (1 sessions at once, pages).\n"
              "The assistant and `mendrelctl test explore` use it now. Stop with Ctrl-C.\n"
              "Unpairing…\n");
    auto unpair = listener.exchanges("unpair");
    ASSERT_EQ(unpair.size(), 1u);
    EXPECT_EQ(unpair[0].headers.at("authorization"), "Bearer runner-secret");
    EXPECT_EQ(child.err().find("unpairing failed"), std::string::npos) << child.err();
}

// Ctrl-C, SIGTERM and a closed terminal (SIGHUP) each stop the runner the
// same way: unpaired, status 0, and the stop of its tasks logs no error
// and no warning of the polls it cut short.
TEST_F(PairedExe, EveryStopSignalUnpairsAndLogsNoError) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const size_t unpaired = listener.exchanges("unpair").size();
        const size_t polled = listener.exchanges("cases/poll").size();
        ExploreChild child(args(), dir);
        // Every task is running, the case poll waiting on the server.
        ASSERT_TRUE(listener.wait_exchanges("cases/poll", polled + 1));
        EXPECT_EQ(child.stop(sig), 0);
        EXPECT_NE(child.out().find("Unpairing…\n"), std::string::npos) << child.out();
        EXPECT_EQ(listener.exchanges("unpair").size(), unpaired + 1);
        const std::string err = child.err();
        EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
        EXPECT_EQ(err.find("WARN"), std::string::npos) << err;
    }
}

TEST_F(PairedExe, UnpairingFailureGoesToTheErrorStreamAndStillEndsWell) {
    listener.script("unpair", test::answer(500, "boom"));
    ExploreChild child(args(), dir);
    ASSERT_TRUE(listener.wait_exchanges("explore/poll", 1));
    EXPECT_EQ(listener.exchanges("explore/poll").at(0).body, R"({"sessions":[],"capacity":2,"live":[]})");
    EXPECT_EQ(child.stop(), 0);
    EXPECT_NE(child.err().find("unpairing failed (HTTP 500: boom); the server removes the runner after an hour\n"),
              std::string::npos)
        << child.err();
    EXPECT_NE(child.out().find("Unpairing…\n"), std::string::npos);
    // Nothing of the runner is kept on disk.
    EXPECT_FALSE(fs::exists(dir / "state.json"));
}

TEST_F(PairedExe, ARefusedPairingCodeEndsAfterTheEnrollment) {
    test::FakeListener other{test::FakeListenerOptions{.enrollment_token = "another-code"}};
    auto a = args();
    a[1] = other.url();
    ExploreChild child(a, dir);
    EXPECT_EQ(child.wait(), 1);
    EXPECT_TRUE(child.err().ends_with(
        "error: the pairing code is invalid, used or expired; create a new one on the Tests page\n"))
        << child.err();
    EXPECT_EQ(child.out(), "");
    auto all = other.exchanges();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].path(), "/agent/v1/mendrel-agent/enroll");
}

TEST_F(PairedExe, NoRequestWhenChromiumCannotStart) {
    auto a = args();
    a[5] = (dir / "no-chromium").string();
    ExploreChild child(a, dir);
    EXPECT_EQ(child.wait(), 1);
    EXPECT_NE(child.err().find("error: "), std::string::npos) << child.err();
    EXPECT_TRUE(listener.exchanges().empty());
}

// With --desktop the runner lends this session's desktop through a paired
// worker; the worker's tray choice ends the runner as Ctrl-C does.
TEST_F(PairedExe, TheTrayStopsALentDesktop) {
    test::DesktopDir desktop;
    desktop.write(json::Json::object());
    ExploreChild child(args({"--desktop"}), dir,
                       {{"MENDREL_SIM_DESKTOP", desktop.description().string()},
                        {"MENDREL_SIM_SESSION", std::to_string(0x65000000u | uint32_t(::getpid()))}});
    ASSERT_TRUE(listener.wait_exchanges("explore/poll", 1));
    auto facts = json::parse(listener.exchanges("enroll").at(0).body);
    EXPECT_TRUE(facts.contains("desktop")) << facts;

    desktop.event({{"tray", "stop-sharing"}});
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(child.out(),
              "Paired: this computer is your exploration runner (2 sessions at once, pages and apps).\n"
              "The assistant and `mendrelctl test explore` use it now. Stop with Ctrl-C.\n"
              "Sharing stopped from the tray icon.\n"
              "Unpairing…\n");
    EXPECT_EQ(listener.exchanges("unpair").size(), 1u);
}

}  // namespace
}  // namespace mendrel::agent
