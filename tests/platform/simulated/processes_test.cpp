// The processes of a simulated session: listing them from /proc, ending
// them through pidfds, the consent-prompt sweep, processes of other
// accounts, account names, and the console hand-off tool.

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/simulated/processes.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace mendrel::platform {
namespace {

namespace fs = std::filesystem;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string host() {
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    std::string h = buf;
    return h.substr(0, h.find('.'));
}

// A block of four session numbers no other test program on the machine
// uses: the tests also take the next two, which must not be another
// program's own (programs started one after the other get adjacent ids).
uint32_t unique_session() { return 0x40000000u | (uint32_t(::getpid()) << 2); }

using test::TempFolder;

// A child in `session` (none: without the variable) that has reached its
// final program: a shell waiting on its input, or `program` with "1000".
struct SessionChild {
    SpawnedProcess p;
    uint32_t pid() const { return uint32_t(p.process.pid()); }
};

SessionChild start_child(std::optional<uint32_t> session, const std::string& program = "/bin/sh",
                         std::optional<std::pair<uid_t, gid_t>> run_as = std::nullopt) {
    SpawnOptions o;
    o.program = program;
    o.args = program == "/bin/sh" ? std::vector<std::string>{"-c", "echo ready; read x"}
                                  : std::vector<std::string>{"1000"};
    std::vector<std::string> env{"PATH=/usr/bin:/bin"};
    if (session) env.push_back("MENDREL_SIM_SESSION=" + std::to_string(*session));
    o.environment = env;
    o.run_as = run_as;
    SessionChild c{spawn_with_pipes(o)};
    if (program == "/bin/sh") {
        char buf[6] = {};
        EXPECT_EQ(::read(c.p.stdout_read.get(), buf, 6), 6);  // the shell runs: setpriv is gone
    }
    return c;
}

bool exited(SessionChild& c) { return !process_running(c.p.process); }

TEST(Accounts, SidsAndNames) {
    struct Case {
        uint32_t uid;
        const char* sid;
        bool account;
    };
    for (const Case& c : {Case{0, "S-1-5-18", false}, Case{1, "S-1-5-19", false}, Case{999, "S-1-5-19", false},
                          Case{1000, "S-1-5-21-0-0-0-1000", true}, Case{65534, "S-1-5-21-0-0-0-65534", true}}) {
        EXPECT_EQ(sid_text(uid_sid(c.uid)), c.sid) << c.uid;
        EXPECT_EQ(is_account_sid(uid_sid(c.uid)), c.account) << c.uid;
    }
    EXPECT_EQ(uid_sid(1000).size(), 28u);
    EXPECT_EQ(sid_text({1, 2, 0}), "");
    EXPECT_FALSE(is_account_sid({}));
    EXPECT_EQ(account_name(uid_sid(0)), host() + "\\root");
    EXPECT_EQ(account_name(uid_sid(65534)), host() + "\\nobody");
    EXPECT_EQ(account_name(uid_sid(5)), "another account");        // S-1-5-19 names no one account
    EXPECT_EQ(account_name(uid_sid(4000000000u)), "another account");  // no such account
    EXPECT_EQ(account_name({1, 1, 0, 0, 0, 0, 0, 9, 18, 0, 0, 0}), "another account");
    EXPECT_EQ(sid_text(own_user_sid()), sid_text(uid_sid(::geteuid())));
}

TEST(ExitStatus, DecimalOrHexadecimal) {
    EXPECT_EQ(exit_status_text(1), "exit code: 1");
    EXPECT_EQ(exit_status_text(255), "exit code: 255");
    EXPECT_EQ(exit_status_text(0x7fffffff), "exit code: 2147483647");
    EXPECT_EQ(exit_status_text(0xC0000005), "exit code: 0xc0000005");
}

TEST(SessionProcesses, ListsOnlyTheSessionsOwnProcesses) {
    const uint32_t session = unique_session();
    const int64_t before = now_ms();
    auto a = start_child(session);
    auto b = start_child(session, "/bin/sleep");
    auto other = start_child(session + 1);
    auto none = start_child(std::nullopt);
    const int64_t after = now_ms();

    auto listed = list_session_processes(session, own_user_sid());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].pid, std::min(a.pid(), b.pid()));
    for (const auto& p : listed) {
        const bool shell = p.pid == a.pid();
        const fs::path exe = fs::canonical(shell ? "/bin/sh" : "/bin/sleep");
        EXPECT_EQ(p.name, exe.filename().string());
        EXPECT_EQ(p.path, exe.string());
        EXPECT_EQ(p.parent_pid, uint32_t(::getpid()));
        ASSERT_TRUE(p.started_ms);
        EXPECT_GE(*p.started_ms, before);
        EXPECT_LE(*p.started_ms, after + 10);  // the end of the clock tick
        EXPECT_TRUE(p.runs_as_sid);
        EXPECT_EQ(p.sid, own_user_sid());
        EXPECT_EQ(process_start_ms(pid_t(p.pid)), p.started_ms);
    }
    EXPECT_FALSE(list_session_processes(session, uid_sid(65534))[0].runs_as_sid);
    EXPECT_FALSE(list_session_processes(session)[0].runs_as_sid);
    EXPECT_TRUE(list_session_processes(session + 2).empty());
}

TEST(SessionProcesses, EndsOnlyTheProcessesListed) {
    const uint32_t session = unique_session();
    auto a = start_child(session);
    auto b = start_child(session, "/bin/sleep");
    auto reused = start_child(session);
    auto unstamped = start_child(session);
    auto listed = list_session_processes(session);
    ASSERT_EQ(listed.size(), 4u);
    std::vector<SessionProcess> chosen;
    for (auto p : listed) {
        // The id of `reused` now names a process of another start time.
        if (p.pid == reused.pid()) *p.started_ms -= 1000;
        if (p.pid == unstamped.pid()) p.started_ms.reset();
        chosen.push_back(p);
    }
    // A process that is gone already counts as ended.
    SessionProcess gone{"gone.exe", std::nullopt, 1, 0, 0, false, std::nullopt};
    {
        auto g = start_child(session, "/bin/sleep");
        gone.pid = g.pid();
        gone.started_ms = process_start_ms(pid_t(gone.pid));
    }  // killed and reaped
    chosen.push_back(gone);

    // A process still there when the wait is spent is reported as failed:
    // none is, so each ended within it.
    auto report = end_processes(chosen, std::chrono::milliseconds(2500));
    // Gone before it could be opened: reported first, before the waits.
    std::vector<std::string> expected{"gone.exe (" + std::to_string(gone.pid) + ")"};
    for (const auto& p : listed)
        if (p.pid == a.pid() || p.pid == b.pid()) expected.push_back(p.name + " (" + std::to_string(p.pid) + ")");
    EXPECT_EQ(report.ended, expected);
    EXPECT_TRUE(report.failed.empty());
    EXPECT_TRUE(exited(a));
    EXPECT_TRUE(exited(b));
    EXPECT_FALSE(exited(reused));
    EXPECT_FALSE(exited(unstamped));
}

TEST(SessionProcesses, ConsentPromptsOnlyFromSystem32) {
    TempFolder root{"mendrel-processes-"};
    mendrel::test::EnvGuard env{{"SystemRoot", root.path.string()}};
    const uint32_t session = unique_session();
    fs::create_directories(root.path / "System32");
    fs::create_directories(root.path / "elsewhere");
    fs::copy_file("/bin/sleep", root.path / "System32" / "CONSENT.EXE");
    fs::copy_file("/bin/sleep", root.path / "elsewhere" / "consent.exe");
    EXPECT_EQ(end_consent_prompts(session), SweepReport{});
    auto prompt = start_child(session, (root.path / "System32" / "CONSENT.EXE").string());
    auto lookalike = start_child(session, (root.path / "elsewhere" / "consent.exe").string());
    auto report = end_consent_prompts(session);
    EXPECT_EQ(report.ended, std::vector<std::string>{"CONSENT.EXE (" + std::to_string(prompt.pid()) + ")"});
    EXPECT_TRUE(report.failed.empty());
    EXPECT_TRUE(exited(prompt));
    EXPECT_FALSE(exited(lookalike));
}

TEST(SessionProcesses, OtherAccountsStartedSince) {
    auto nobody = local_service_account();
    ASSERT_TRUE(nobody);
    TempFolder root{"mendrel-processes-"};
    const uint32_t session = unique_session();
    std::ofstream(root.path / "desktop.json")
        << R"({"sessions":[{"id":)" << session << R"(,"user":"root","state":"active"}]})";
    mendrel::test::EnvGuard env{{"MENDREL_SIM_DESKTOP", (root.path / "desktop.json").string()}};
    const int64_t since = now_ms();
    auto own = start_child(session);
    auto other = start_child(session, "/bin/sh", nobody);
    EXPECT_EQ(other_account_processes(session, since),
              std::vector<std::string>{fs::canonical("/bin/sh").filename().string() + " (" +
                                       std::to_string(other.pid()) + ", " + host() + "\\nobody)"});
    EXPECT_TRUE(other_account_processes(session, now_ms() + 60000).empty());
    EXPECT_TRUE(other_account_processes(session + 1, since).empty());  // no such session
}

TEST(ConsoleHandOff, EndsAToolThatDoesNotEnd) {
    TempFolder root{"mendrel-processes-"};
    mendrel::test::EnvGuard env{{"SystemRoot", root.path.string()}};
    auto tool = root.path / "System32" / "tscon.exe";
    fs::create_directories(tool.parent_path());
    // The tool leaves a child that holds its output open and waits for ever.
    std::ofstream(tool) << "#!/bin/sh\necho \"$@\" > \"$0.args\"\nsleep 1000 &\necho $! > \"$0.pid\"\nwait\n";
    fs::permissions(tool, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(transfer_session_to_console(5, std::chrono::seconds(1)),
              "tscon 5 /dest:console failed: did not end within 1 s");
    std::ifstream args(tool.string() + ".args");
    std::string line;
    std::getline(args, line);
    EXPECT_EQ(line, "5 /dest:console");
    pid_t left = 0;
    std::ifstream(tool.string() + ".pid") >> left;
    ASSERT_GT(left, 0);
    // The tool's child went with it: its pidfd reports the end.
    int fd = int(::syscall(SYS_pidfd_open, left, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 10000), 1);
        ::close(fd);
    }
}

}  // namespace
}  // namespace mendrel::platform
