// The child-process layer: pipes, inherited descriptors, ending children.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace mendrel::platform {
namespace {

TEST(Process, SpawnsWithPipesAndEndsTheChild) {
    Pipe extra = make_pipe();
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "echo out; echo err >&2; echo three >&3; ls /proc/self/fd | wc -l >&2; read x; echo got $x"};
    o.inherit = {{3, extra.write.get()}};
    auto child = spawn_with_pipes(o);
    extra.write.reset();
    auto read_all = [](int fd) {
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    };
    EXPECT_TRUE(process_running(child.process));
    ASSERT_EQ(::write(child.stdin_write.get(), "hi\n", 3), 3);
    child.stdin_write.reset();
    EXPECT_EQ(read_all(child.stdout_read.get()), "out\ngot hi\n");
    // Standard streams, fd 3 and the one ls opens to list: nothing leaked.
    EXPECT_EQ(read_all(child.stderr_read.get()), "err\n5\n");
    EXPECT_EQ(read_all(extra.read.get()), "three\n");
    for (int i = 0; i < 500 && process_running(child.process); ++i) ::usleep(2000);
    EXPECT_FALSE(process_running(child.process));

    SpawnOptions sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.args = {"100"};
    sleeper.stdout_to_null = true;
    auto s = spawn_with_pipes(sleeper);
    pid_t pid = s.process.pid();
    EXPECT_TRUE(process_running(s.process));
    s.process.terminate();
    EXPECT_NE(::kill(pid, 0), 0);

    SpawnOptions missing;
    missing.program = "/nonexistent/program";
    EXPECT_THROW(spawn_with_pipes(missing), std::system_error);
}

// A child leads its own process group, in the caller's session unless it
// asks for a session of its own; either way its whole group ends with it.
TEST(Process, AChildLeadsItsGroupAndOnRequestItsSession) {
    for (bool own_session : {false, true}) {
        SCOPED_TRACE(own_session ? "own session" : "caller's session");
        SpawnOptions o;
        o.program = "/bin/sh";
        // The child's own ids, then a grandchild in its group that holds the
        // output pipe open and would write to it if it outlived the child.
        o.args = {"-c", "echo $(ps -o pgid= -o sid= -p $$); (sleep 100; echo late) & read x"};
        o.die_with_parent = own_session;  // through setpriv: the ids are still the program's
        o.own_session = own_session;
        auto child = spawn_with_pipes(o);
        const pid_t pid = child.process.pid();
        std::string out;
        char buf[256];
        while (out.find('\n') == std::string::npos) {
            ssize_t n = ::read(child.stdout_read.get(), buf, sizeof buf);
            ASSERT_GT(n, 0);
            out.append(buf, static_cast<size_t>(n));
        }
        long pgid = 0, sid = 0;
        std::istringstream(out) >> pgid >> sid;
        EXPECT_EQ(pgid, pid);
        EXPECT_EQ(sid == pid, own_session) << "sid " << sid << ", pid " << pid;
        if (!own_session) {
            EXPECT_EQ(sid, ::getsid(0));
        }
        child.process.terminate();
        // The pipe ends once every process of the group has let go of it.
        ssize_t n;
        while ((n = ::read(child.stdout_read.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(out.find("late"), std::string::npos);
    }
}

// A child started with die_with_parent ends when the thread that started it
// ends, also when it runs as another account.
TEST(Process, ChildrenDoNotInheritTheAgentsCredentials) {
    ::setenv("MENDREL_AGENT_TOKEN", "mdr_x", 1);
    ::setenv("MENDREL_ENROLLMENT_TOKEN", "mde_x", 1);
    ::setenv("MENDREL_DESKTOP_PASSWORD", "pw", 1);
    ::setenv("MENDREL_SECRET_DB", "hunter2", 1);
    ::setenv("MENDREL_KEPT", "yes", 1);
    ::setenv("MENDREL_SECRETS_NOTE", "kept", 1);
    SpawnOptions o;
    o.program = "/usr/bin/env";
    auto child = spawn_with_pipes(o);
    child.stdin_write.reset();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(child.stdout_read.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    for (const char* name : {"MENDREL_AGENT_TOKEN", "MENDREL_ENROLLMENT_TOKEN", "MENDREL_DESKTOP_PASSWORD",
                             "MENDREL_SECRET_DB", "MENDREL_KEPT", "MENDREL_SECRETS_NOTE"})
        ::unsetenv(name);
    EXPECT_EQ(out.find("MENDREL_AGENT_TOKEN"), std::string::npos);
    EXPECT_EQ(out.find("MENDREL_ENROLLMENT_TOKEN"), std::string::npos);
    EXPECT_EQ(out.find("MENDREL_DESKTOP_PASSWORD"), std::string::npos);
    EXPECT_EQ(out.find("hunter2"), std::string::npos);
    EXPECT_NE(out.find("MENDREL_KEPT=yes"), std::string::npos);
    EXPECT_NE(out.find("MENDREL_SECRETS_NOTE=kept"), std::string::npos);
}

// Overrides replace a variable of the same name (inherited or given) and
// add the others; the credentials stay out all the same.
TEST(Process, EnvironmentOverridesReplaceAndAdd) {
    ::setenv("MENDREL_TEST_TMP", "/inherited", 1);
    ::setenv("MENDREL_AGENT_TOKEN", "mdr_x", 1);
    auto env_of = [](SpawnOptions o) {
        o.program = "/usr/bin/env";
        auto child = spawn_with_pipes(o);
        child.stdin_write.reset();
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(child.stdout_read.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return "\n" + out;
    };
    SpawnOptions inherited;
    inherited.env_overrides = {{"MENDREL_TEST_TMP", "tmp"}, {"MENDREL_TEST_NEW", "a=b"}};
    std::string out = env_of(inherited);
    EXPECT_NE(out.find("\nMENDREL_TEST_TMP=tmp\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("/inherited"), std::string::npos);
    EXPECT_NE(out.find("\nMENDREL_TEST_NEW=a=b\n"), std::string::npos);
    EXPECT_EQ(out.find("MENDREL_AGENT_TOKEN"), std::string::npos);
    SpawnOptions given;
    given.environment = std::vector<std::string>{"A=1", "MENDREL_TEST_TMP=given"};
    given.env_overrides = {{"MENDREL_TEST_TMP", "tmp"}};
    EXPECT_EQ(env_of(given), "\nA=1\nMENDREL_TEST_TMP=tmp\n");
    ::unsetenv("MENDREL_TEST_TMP");
    ::unsetenv("MENDREL_AGENT_TOKEN");
}

// A soft file-size limit below the hard one (a shell's `ulimit -S -f`) is
// raised to the hard limit for a child that asks, and kept for one that
// does not; the pid stays the program's.
TEST(Process, AChildThatAsksGetsTheHardFileSizeLimit) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_GT(before.rlim_max, rlim_t{2048 * 1024});
    rlimit lowered = before;
    lowered.rlim_cur = 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    auto limit_of = [](bool raise, bool die_with_parent) {
        SpawnOptions o;
        o.program = "/bin/sh";
        o.args = {"-c", "echo $$ $(ulimit -f)"};
        o.raise_file_size_limit = raise;
        o.die_with_parent = die_with_parent;
        auto child = spawn_with_pipes(o);
        const std::string pid = std::to_string(child.process.pid());
        auto run = finish_tool(child);
        EXPECT_EQ(run.out.substr(0, run.out.find(' ')), pid) << "not the program's own pid";
        return std::pair{pid, run.out.substr(run.out.find(' ') + 1)};
    };
    const std::string hard = before.rlim_max == RLIM_INFINITY ? "unlimited\n"
                                                                : std::to_string(before.rlim_max / 512) + "\n";
    const auto raised = limit_of(true, false);
    const auto raised_too = limit_of(true, true);
    const auto kept = limit_of(false, false);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_EQ(raised.second, hard);
    EXPECT_EQ(raised_too.second, hard);
    EXPECT_EQ(kept.second, "2048\n");  // in blocks of 512 bytes
}

TEST(Process, ChildDiesWithItsSpawningThread) {
    for (bool as_other : {false, true}) {
        pid_t pid = -1;
        std::thread([&] {
            SpawnOptions o;
            o.program = "/bin/sleep";
            o.args = {"100"};
            o.die_with_parent = true;
            if (as_other) o.run_as = local_service_account();
            auto child = spawn_with_pipes(o);
            pid = child.process.pid();
            // Let setpriv reach the program before the thread ends.
            for (int i = 0; i < 500; ++i) {
                std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                std::string name;
                comm >> name;
                if (name == "sleep") break;
                ::usleep(2000);
            }
            // Leak the child on purpose: only the thread's end may kill it.
            child.process.release();
        }).join();
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            int status;
            gone = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!gone) ::usleep(2000);
        }
        EXPECT_TRUE(gone) << (as_other ? "as another account" : "as this account");
    }
}

}  // namespace
}  // namespace mendrel::platform
