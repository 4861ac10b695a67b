// The built executable: exit statuses and console output of every command.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/held_process.hpp"
#include "support/run_exe.hpp"

using mendrel::test::run_exe;
namespace fs = std::filesystem;

namespace {

// A scratch folder standing in for ProgramData, Program Files and the
// service store, so no test touches /etc, /var/lib or /opt (an install
// copies the executable before it asks for the token).
class Executable : public ::testing::Test {
protected:
    // Fills `base`, the environment every command in these tests starts from. An entry without a
    // value means the variable is unset, so settings of the machine running the tests do not leak
    // in.
    void SetUp() override {
        fs::create_directories(dir / "tmp");
        // Its own temporary folder: the start-up sweep of stale browser
        // profiles then finds (and logs) nothing left by other tests.
        base = {{"ProgramData", dir.string()},
                {"ProgramFiles", (dir / "Program Files").string()},
                {"TMPDIR", (dir / "tmp").string()},
                {"MENDREL_SYSTEM_ROOT", (dir / "system").string()},
                {"MENDREL_LOG", std::nullopt},
                {"NO_COLOR", "1"},
                {"MENDREL_SERVER_URL", std::nullopt},
                {"MENDREL_PAIRING_CODE", std::nullopt},
                {"MENDREL_AGENT_CONFIG", std::nullopt},
                {"MENDREL_NO_SANDBOX", std::nullopt},
                {"HTTPS_PROXY", std::nullopt},
                {"https_proxy", std::nullopt},
                {"HTTP_PROXY", std::nullopt},
                {"http_proxy", std::nullopt}};
    }

    // Runs the executable to its end. Entries in `extra` win over `base` for this call only, since
    // they go into a copy; an entry without a value removes the variable.
    mendrel::test::ExeResult run(std::vector<std::string> args,
                                    std::map<std::string, std::optional<std::string>> extra = {}) {
        auto env = base;
        for (auto& [k, v] : extra) env[k] = v;
        return run_exe(args, env);
    }

    // Has to be declared before `dir`, which is initialised from its path.
    mendrel::test::TempFolder folder{{.prefix = "mendrel-exe-", .mode = fs::perms(0755)}};
    const fs::path dir = folder.path;
    std::map<std::string, std::optional<std::string>> base;
};

}  // namespace

TEST_F(Executable, VersionHelpAndUsageErrors) {
    auto v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    // The whole output has to match: the version, then twelve hex digits or the word unknown in
    // brackets, and one newline.
    EXPECT_TRUE(std::regex_match(v.out, std::regex("mendrel-agent 1\\.1\\.0 \\(([0-9a-f]{12}|unknown)\\)\n"))) << v.out;
    EXPECT_EQ(v.err, "");

    // Without a command the help text is an error, on standard error with status 2. Help that was
    // asked for, below, goes to standard output with status 0.
    auto none = run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(none.err.starts_with("Mendrel Agent: the test runner\n")) << none.err;

    auto help = run({"help", "run"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Run the runner service")) << help.out;

    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
    };
    // Every row is refused as a usage error before any work. An address for `install` that comes
    // only from the environment is not enough; given as --server-url, the same command gets as far
    // as the token and ends with status 1, as a later test shows.
    for (const auto& c : std::vector<Case>{{{"run", "--version"}, {}},
                                           {{"test"}, {}},
                                           {{"desktop"}, {}},
                                           {{"explore"}, {}},
                                           {{"explore", "--server-url", "u", "--pair", "p"}, {{"MENDREL_NO_SANDBOX", "1"}}},
                                           {{"test", "run"}, {}},
                                           {{"install"}, {{"MENDREL_SERVER_URL", "https://s"}}}}) {
        auto r = run(c.args, c.env);
        EXPECT_EQ(r.status, 2) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Executable, RunConfigurationFailuresPrintOneLine) {
    auto missing = run({"run", "--config", (dir / "missing.toml").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: " + (dir / "missing.toml").string() + ": No such file or directory (os error 2)\n");
    auto no_url = run({"run"});
    EXPECT_EQ(no_url.status, 1);
    EXPECT_EQ(no_url.err, "error: server_url is not set (config file, --server-url or MENDREL_SERVER_URL)\n");
    // The scheme is compared as written, so capital letters are refused even though the address is
    // otherwise well formed.
    auto scheme = run({"run"}, {{"MENDREL_SERVER_URL", "HTTPS://x"}});
    EXPECT_EQ(scheme.err, "error: server_url must be an http(s) URL\n");
    // A refused proxy is quoted back to the user, so its password has to be masked first. The user
    // name, host and path stay readable.
    auto proxy = run({"run", "--server-url", "https://s", "--proxy", "http://u:hunter2@p:1/pac"});
    EXPECT_EQ(proxy.status, 1);
    EXPECT_EQ(proxy.err.find("hunter2"), std::string::npos) << proxy.err;
    EXPECT_TRUE(proxy.err.starts_with("error: proxy http://u:***@p:1/pac: give")) << proxy.err;
}

TEST_F(Executable, RunServiceFailureIsLoggedWithItsOuterMessage) {
    // The service fails only when its HTTP client cannot be built: here a CA
    // file without a certificate.
    const fs::path ca = dir / "empty.pem";
    // Opening the stream is enough to create the file, and it stays empty, so it can be read but
    // holds no certificate.
    std::ofstream(ca).flush();
    const std::vector<std::string> args = {"run", "--server-url", "https://s", "--ca-cert", ca.string()};
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    // The start line, then the one error line.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO "
                                                   "mendrel_agent: starting [^\n]*\n"
                                                   "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z ERROR "
                                                   "mendrel_agent: [^\n]*/empty\\.pem holds no PEM certificate\n")))
        << r.err;
    // An empty MENDREL_LOG turns off all log lines, the error included. The exit status is then
    // the only sign of the failure.
    auto quiet = run(args, {{"MENDREL_LOG", ""}});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err, "");
    // Colour only for a person at a terminal, and not with NO_COLOR set: a
    // pipe or a file gets plain lines.
    auto piped = run(args, {{"NO_COLOR", std::nullopt}});
    EXPECT_EQ(piped.err.find('\x1b'), std::string::npos) << piped.err;
    using Colour = std::pair<std::optional<std::string>, bool>;
    // An empty NO_COLOR counts as not set and leaves the colour on; only a value such as "1" turns
    // it off.
    for (const auto& [no_color, colour] : {Colour{std::nullopt, true}, Colour{"", true}, Colour{"1", false}}) {
        auto env = base;
        env["NO_COLOR"] = no_color;
        // The last argument gives the program a terminal instead of pipes, and what it logs is
        // then found in `out`.
        auto on_terminal = mendrel::test::RunningExe(mendrel::test::test_binary(), args, env, std::nullopt, true).wait();
        EXPECT_EQ(on_terminal.status, 1) << on_terminal.out;
        EXPECT_NE(on_terminal.out.find("holds no PEM certificate"), std::string::npos) << on_terminal.out;
        // Compares two truths: the red ERROR has to be present exactly when `colour` is true, so
        // both a missing and an unwanted colour fail.
        EXPECT_EQ(on_terminal.out.find("\x1b[31mERROR\x1b[0m") != std::string::npos, colour)
            << no_color.value_or("unset") << ": " << on_terminal.out;
    }
    // An agent.toml at the default location is read.
    fs::create_directories(dir / "mendrel-agent");
    // The zero concurrency is there to be refused. Its message proves that the file was read, and
    // the command ends before any service starts.
    std::ofstream(dir / "mendrel-agent" / "agent.toml") << "server_url = \"https://file\"\nconcurrency = 0\n";
    auto file = run({"run"});
    EXPECT_EQ(file.err, "error: concurrency must be at least 1\n");
}

TEST_F(Executable, OtherCommandsOnAMachineWithoutTheService) {
    // One command with its exact status and both streams. `out` comes last with a default, so rows
    // that print nothing on standard output leave it away.
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        int status;
        std::string err;
        std::string out = "";
    };
    const std::vector<Case> cases = {
        // no token on the command line and none typed at the prompt
        {{"install", "--server-url", "https://s"}, {}, 1, "error: an enrollment token starts with mde_\n"},
        // nothing installed: nothing to remove
        {{"uninstall"},
         {},
         0,
         "",
         "the service mendrel-agent is not installed\nkept " + (dir / "mendrel-agent").string() +
             " (--purge removes the enrollment, config and logs)\n"},
        // the tools start this executable as their worker, on the empty simulated desktop
        {{"desktop", "inspect", "notepad"}, {{"MENDREL_SIM_DESKTOP", (dir / "empty.json").string()}}, 1,
         "error: no app \"notepad\" on this runner (mendrel-agent desktop apps lists them)\n"},

        // its tray reports the session's state once on start
        {{"desktop-worker"}, {}, 0, "mendrel-agent: desktop active\n"},
        // started from a console, not by the service manager
        {{"service"}, {}, 1,
         "error: The service process could not connect to the service controller. (os error 1063): `service` is "
         "started by Windows (mendrel-agent install); in a console use `mendrel-agent run`\n"},
        {{"msi-start-if-installed"}, {}, 0, ""},
    };
    // The table above only holds this file's path, so writing it here is early enough: the
    // commands start in the loop below.
    std::ofstream(dir / "empty.json") << R"({"sessions":[]})";
    for (const auto& c : cases) {
        auto r = run(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

// Without a simulated desktop the desktop tools and a desktop test say so in
// one line naming the setting, start no worker and make no folder.
TEST_F(Executable, NoSimulatedDesktopIsSaidInOneLine) {
    // Expected when the variable is unset: the message names both the variable and the default
    // file that was looked for.
    const std::string unset = "no simulated desktop: MENDREL_SIM_DESKTOP is not set and \"" +
                              (dir / "system" / "desktop.json").string() +
                              "\" does not exist (set MENDREL_SIM_DESKTOP to a desktop description)";
    // Expected when the variable names a file that is not there. The default location is not tried
    // in its place, so the message leaves it out.
    const std::string missing = "no simulated desktop: MENDREL_SIM_DESKTOP names \"" + (dir / "none.json").string() +
                                "\", which does not exist";
    // A complete test document, so that `test run` gets past reading it and fails on the desktop
    // alone.
    const fs::path test = dir / "order.toml";
    std::ofstream(test) << "apiVersion = \"v1\"\nkind = \"Test\"\n[metadata]\nname = \"order\"\nowner = \"qa\"\n"
                           "[spec]\ntimeout = \"60s\"\ndesktop = { app = \"Order form\" }\nscript = \"app.step('a');\"\n";
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> sim_desktop;
        int status;
        std::string err;
    };
    // `desktop apps` and `test run` report the missing desktop with status 2, the other tools with
    // status 1. Only `test run` puts "desktop: " in front, to say which part of the test failed.
    const std::vector<Case> cases = {
        {{"desktop", "apps"}, std::nullopt, 2, "error: " + unset + "\n"},
        {{"desktop", "inspect", "notepad"}, std::nullopt, 1, "error: " + unset + "\n"},
        {{"desktop", "spy"}, std::nullopt, 1, "error: " + unset + "\n"},
        {{"desktop", "record", "--owner", "qa"}, (dir / "none.json").string(), 1, "error: " + missing + "\n"},
        {{"desktop", "apps", "--json"}, (dir / "none.json").string(), 2, "error: " + missing + "\n"},
        {{"test", "run", test.string()}, std::nullopt, 2, "error: desktop: " + unset + "\n"},
    };
    for (const auto& c : cases) {
        // A row without a value unsets the variable instead of passing an empty one.
        auto r = run(c.args, {{"MENDREL_SIM_DESKTOP", c.sim_desktop}});
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
    }
    // The message names a path in this folder, but looking for the file must not create the
    // folder.
    EXPECT_FALSE(fs::exists(dir / "system")) << "the system's folders were made";
}

// `run` tells what it runs with in one line, and SIGTERM stops it as Ctrl-C
// does: "stopping", the sweep, status 0. A stop while the browser is still
// starting is no failure and prints none.
TEST_F(Executable, RunStartsWithOneLineAndStopsOnCtrlCAndSigterm) {
    // A browser that never answers: the stop comes while it starts.
    const fs::path pid_file = dir / "browser.pid";
    const fs::path fake = dir / "fake-chromium";
    // `exec` replaces the shell, so the id written to the file is that of the sleep itself. The
    // redirection lets go of the output streams inherited from the agent, which a sleep left
    // behind would otherwise hold open.
    std::ofstream(fake) << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\nexec sleep 30 >/dev/null 2>&1\n";
    fs::permissions(fake, fs::perms::owner_all);
    const std::vector<std::string> args = {"run", "--server-url", "http://127.0.0.1:9/", "--state-dir",
                                           (dir / "state").string(), "--chromium", fake.string()};
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        mendrel::test::RunningExe agent(mendrel::test::test_binary(), args, base);
        // The signal is sent only after the start line, when the agent is known to be up, and not
        // at some point during process start.
        ASSERT_TRUE(agent.wait_for_err("starting")) << "no start line";
        ::kill(agent.pid(), sig);
        auto r = agent.wait();
        EXPECT_EQ(r.status, 0) << r.err;
        // Neither a config file nor a concurrency is given, so the line also pins what is shown
        // then: "none" and 2.
        const std::string line = "INFO mendrel_agent: starting config=\"none\" state_dir=\"" + (dir / "state").string() +
                                 "\" server_url=\"http://127.0.0.1:9/\" concurrency=2\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("INFO mendrel_agent: stopping\n"), std::string::npos) << r.err;
        // Without its first letter the word matches both "Canceled" and "canceled", so a cancelled
        // start is noticed in either spelling.
        EXPECT_EQ(r.err.find("anceled"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        // Stays 0 if the stop came before the script had written its id, since a failed read from
        // a missing or empty file leaves the variable alone.
        pid_t browser = 0;
        std::ifstream(pid_file) >> browser;
        // One the agent left running is ended here; the id names no other
        // process through the pidfd.
        if (const auto left = mendrel::test::HeldProcess::find(browser, "sleep")) left->signal(SIGKILL);
        // Otherwise the second round, if stopped before its browser writes, would read the id of
        // the first one.
        fs::remove(pid_file);
    }
}

// A closed terminal or SSH session (SIGHUP) stops `run` as SIGTERM does,
// instead of killing it: "stopping", status 0, its browser ended and the
// browser's profile folder swept from TMPDIR.
TEST_F(Executable, RunStopsOnSighupAndSweepsItsFolders) {
    // The browser tells its pid through a FIFO once its profile exists, and
    // never answers.
    const fs::path fifo = dir / "browser.fifo";
    // Opening a FIFO blocks until both ends are open. The script therefore waits for the test at
    // its echo, and the test waits for the script, with no polling of a file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path fake = dir / "fake-chromium";
    std::ofstream(fake) << "#!/bin/sh\necho $$ > '" << fifo.string() << "'\nexec sleep 30 >/dev/null 2>&1\n";
    fs::permissions(fake, fs::perms::owner_all);
    mendrel::test::RunningExe agent(mendrel::test::test_binary(),
                                    {"run", "--server-url", "http://127.0.0.1:9/", "--state-dir",
                                     (dir / "state").string(), "--chromium", fake.string()},
                                    base);
    pid_t browser = 0;
    // Returns only once the browser has started, so the signal below surely meets a running
    // browser and an existing profile.
    std::ifstream(fifo) >> browser;
    // Taken before the agent is stopped, while the id still belongs to this browser. The signal at
    // the end goes through this handle and not through the number.
    const auto held = mendrel::test::HeldProcess::find(browser);
    ASSERT_TRUE(held);
    // Names of the agent's own folders in this test's private TMPDIR; entries without the prefix
    // are left out.
    auto agent_folders = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "tmp"))
            if (entry.path().filename().string().starts_with("mendrel-")) names.push_back(entry.path().filename());
        return names;
    };
    // Without this check the empty list after the stop would prove nothing, because there might
    // never have been a folder to sweep.
    EXPECT_FALSE(agent_folders().empty()) << "no profile made";
    ::kill(agent.pid(), SIGHUP);
    auto r = agent.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("INFO mendrel_agent: stopping\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_EQ(agent_folders(), std::vector<std::string>{}) << r.err;
    // Cleans up after the test: the script sleeps for 30 seconds if nothing has ended it before.
    held->signal(SIGKILL);
}

TEST_F(Executable, DesktopReconnectConnectsTheDisconnectedSession) {
    // Stands where the command looks for the real tool, below the folder that SystemRoot names in
    // `env`.
    const fs::path tool = dir / "system" / "System32" / "tscon.exe";
    fs::create_directories(tool.parent_path());
    // Replaces the tool's script. The stream is a temporary and closes at the end of its
    // statement, which matters because a file still open for writing cannot be executed.
    auto write_tool = [&](const std::string& body) {
        std::ofstream(tool) << "#!/bin/sh\n" << body;
        fs::permissions(tool, fs::perms::owner_all);
    };
    // The tool writes its arguments into a file beside itself, tscon.exe.args, which is read back
    // below.
    write_tool("echo \"$@\" > \"$0.args\"\n");
    // One active and one disconnected session, so that the user name decides whether there is
    // anything to connect.
    std::ofstream(dir / "desktop.json")
        << R"({"sessions":[{"id":1,"user":"bob","domain":"PC","state":"active"},)"
        << R"({"id":2,"user":"alice","domain":"PC","state":"disconnected"}]})";
    const std::map<std::string, std::optional<std::string>> env = {
        {"MENDREL_SIM_DESKTOP", (dir / "desktop.json").string()}, {"SystemRoot", (dir / "system").string()}};

    // No service is installed: the session is connected directly.
    auto done = run({"desktop", "reconnect", "--user", "alice"}, env);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "reconnected session 2 (PC\\alice) to the console\n");
    EXPECT_EQ(done.err, "");
    std::string args;
    std::getline(std::ifstream(tool.string() + ".args"), args);
    // Session 2 is alice's in the description above: the name was turned into the session's id
    // before the tool was called.
    EXPECT_EQ(args, "2 /dest:console");

    write_tool("echo denied >&2\nexit 1\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // Without --user the name has to come from the config file, so a file that cannot be read is
    // reported with status 2 and the hint to pass --user.
    const std::string missing = (dir / "none.toml").string();
    const std::vector<Case> cases = {
        {{"desktop", "reconnect", "--user", "alice"},
         1,
         "",
         "error: tscon 2 /dest:console failed: denied (run from an elevated Administrator prompt or LocalSystem)\n"},
        {{"desktop", "reconnect", "--user", "bob"}, 0, "session 1 (PC\\bob) is already active\n", ""},
        {{"desktop", "reconnect", "--user", "carol"}, 1, "", "error: no logged-on session found for carol\n"},
        {{"desktop", "reconnect", "--config", missing},
         2,
         "",
         "error: reading " + missing + ": No such file or directory (os error 2) (or pass --user)\n"},
    };
    // The last argument labels each row, as the first two are the same in all of them.
    for (const auto& c : cases) {
        auto r = run(c.args, env);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}

namespace {

// Starts the executable, reads its standard error until `announced` shows,
// then stops it as Ctrl-C does and collects the rest.
mendrel::test::ExeResult run_until_announced(const std::vector<std::string>& args,
                                                const std::map<std::string, std::optional<std::string>>& env,
                                                const std::string& announced) {
    // Both ends close on exec, while the copy that dup2 makes on descriptor 2 does not carry the
    // flag. The program thus holds the pipe only as its standard error, and reading ends when that
    // is closed.
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    std::string bin = mendrel::test::test_binary();
    pid_t pid = ::fork();
    // The child sets up its streams and environment and then becomes the executable. If exec fails
    // it leaves through _exit with 127, without running the test program's exit handlers.
    if (pid == 0) {
        ::dup2(err_pipe[1], 2);
        // Opened for reading and writing because the one descriptor serves as both standard input
        // and standard output.
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        // Changes are made on top of the inherited environment: a variable that `env` does not
        // mention keeps its value from the test process.
        for (const auto& [name, value] : env) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        // execv takes pointers to writable characters, so the arguments are copied. The copy has
        // to live until the exec, as argv only points into it.
        std::vector<std::string> copy = args;
        std::vector<char*> argv{bin.data()};
        for (auto& a : copy) argv.push_back(a.data());
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    // The parent has closed its own write end just above; with it still open, the read loop would
    // never see the end of the stream.
    mendrel::test::ExeResult r;
    char buf[4096];
    // Makes sure the interrupt is sent once, although the announced text stays in the collected
    // output and is found again after each further read.
    bool stopped = false;
    // Goes on reading after the signal until the program closes its standard error, so the closing
    // messages are collected too.
    for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) {
        r.err.append(buf, static_cast<size_t>(n));
        // Searches all the text so far and not just the last chunk, because the announcement may
        // be split over two reads. It has to be text the command really prints: no stop is sent
        // without it.
        if (!stopped && r.err.find(announced) != std::string::npos) {
            ::kill(pid, SIGINT);
            stopped = true;
        }
    }
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Follows the shell's convention: a program ended by a signal yields 128 plus its number, so
    // one killed by SIGINT (2) gives 130 and cannot be mistaken for a clean stop with 0.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace

// `desktop spy` and `desktop record` hand their options to the tools.
TEST_F(Executable, DesktopSpyAndRecordTakeTheirOptions) {
    std::ofstream(dir / "desktop.json") << R"({"sessions":[]})";
    // A full copy is needed here because run_until_announced takes the whole environment, unlike
    // run(), which adds to `base` itself.
    auto env = base;
    env["MENDREL_SIM_DESKTOP"] = (dir / "desktop.json").string();

    auto spy = run_until_announced({"desktop", "spy", "--app", "Orders", "--interval-ms", "70"}, env,
                                   "Ctrl-C to stop.\n");
    // The app and the 70 ms can only come from the options, so finding them shows that both
    // reached the tool.
    EXPECT_NE(spy.err.find("Spying controls in Orders (polling every 70 ms). Hover a control;"), std::string::npos)
        << spy.err;
    EXPECT_NE(spy.err.find("Spy stopped.\n"), std::string::npos) << spy.err;

    const fs::path draft = dir / "draft.toml";
    // Waits for the end of the opening text, so the stop arrives once the recorder has announced
    // itself.
    auto record = run_until_announced(
        {"desktop", "record", "--app", "Orders", "--name", "Smoke", "--owner", "qa", "--out", draft.string()}, env,
        "generate Test TOML.\n");
    EXPECT_EQ(record.status, 0) << record.err;
    EXPECT_NE(record.err.find("Recording desktop actions in Orders. Interact"), std::string::npos) << record.err;
    // The desktop has no sessions, so there is nothing to record; a draft with 0 events is still
    // written when the recorder is stopped.
    EXPECT_NE(record.err.find("Wrote recorded Test TOML (0 events) to " + draft.string() + "\n"), std::string::npos)
        << record.err;
    std::ifstream in(draft);
    const std::string doc((std::istreambuf_iterator<char>(in)), {});
    // The name was given as "Smoke" and is written in lower case, while the app's name keeps its
    // capital.
    EXPECT_NE(doc.find("name = \"smoke\"\nowner = \"qa\"\n"), std::string::npos) << doc;
    EXPECT_NE(doc.find("desktop = { app = \"Orders\" }\n"), std::string::npos) << doc;
}

// `test run --step`: a stop asked for after a step never hides a soft
// failure made before it (the run fails, exit 1, the failure listed in
// result.json), and a step a cleanup writes is asked for by the name it
// writes, the cleanup then stopping after it, its later step listed after
// it as not run. The script drives nothing, so
// the simulated desktop serves.
TEST_F(Executable, TestRunStepKeepsSoftFailuresAndStopsInACleanup) {
    fs::copy_file(fs::path(MENDREL_SOURCE_DIR) / "examples" / "desktop" / "desktop.json", dir / "desktop.json");
    // Writes a test whose script stands in a TOML literal string. Quotes and line breaks in it
    // need no escaping, but it must not contain three single quotes in a row. The name serves as
    // the file name too.
    auto write_test = [&](const std::string& name, const std::string& script) {
        const fs::path path = dir / (name + ".toml");
        std::ofstream(path) << "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"" << name
                            << "\"\nowner = \"tests\"\n\n[spec]\ntimeout = \"60s\"\n"
                               "desktop = { app = \"Order form\" }\nscript = '''\n"
                            << script << "'''\n";
        return path;
    };
    // Each call gets its own output folder, so one result.json cannot be taken for another's.
    auto run_step = [&](const fs::path& test, const std::string& step, const fs::path& out) {
        return run({"test", "run", test.string(), "--out", out.string(), "--step", step},
                   {{"MENDREL_SIM_DESKTOP", (dir / "desktop.json").string()}, {"MENDREL_SIM_SESSION", "65"}});
    };
    // Parsing throws when the file is missing or empty, so a run that wrote no result fails the
    // test here.
    auto result_of = [](const fs::path& out) {
        std::ifstream in(out / "result.json");
        return nlohmann::json::parse(std::string((std::istreambuf_iterator<char>(in)), {}));
    };
    // Gives the first step with that name, or a null value if there is none. Calling value() on
    // null throws, so a missing step fails the test and does not pass as an empty result.
    auto step_named = [](const nlohmann::json& result, const std::string& name) {
        for (const auto& s : result.at("steps"))
            if (s.at("name") == name) return s;
        return nlohmann::json();
    };

    {
        SCOPED_TRACE("a soft failure before the step");
        // The soft assertion is made inside step one and the stop is asked for after that same
        // step, so the failure and the stop meet at the same point.
        const auto test = write_test("soft", "app.step(\"one\");\napp.softAssert(false, \"soft in one\");\n"
                                             "app.step(\"two\");\nprint(\"in two\");\n");
        auto r = run_step(test, "one", dir / "soft");
        // The failure decides the status: stopping where asked does not turn it into a success.
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto result = result_of(dir / "soft");
        EXPECT_EQ(result.at("result"), "failed") << result.dump(1);
        EXPECT_EQ(result.at("message"), "soft assertion failed: soft in one");
        ASSERT_EQ(result.at("soft_failures").size(), 1u) << result.dump(1);
        EXPECT_EQ(result.at("soft_failures")[0].at("message"), "soft in one");
        EXPECT_EQ(result.at("soft_failures")[0].at("step"), "one");
        // The step that made the soft failure is itself marked failed, even though its script went
        // on to the end.
        EXPECT_EQ(step_named(result, "one").value("result", ""), "failed");
        EXPECT_EQ(step_named(result, "two").value("result", ""), "not_run");
        // The listing alone would not show whether the second step's code ran; the missing output
        // does.
        EXPECT_EQ(result.value("output", "").find("in two"), std::string::npos) << result.dump(1);
    }
    {
        SCOPED_TRACE("a cleanup's step");
        // The cleanup is registered first but runs after the script's main part, so "in one" is
        // printed before "in back".
        const auto test = write_test("tidy", "app.cleanup(function () {\n  app.step(\"back\");\n  print(\"in back\");\n"
                                             "  app.step(\"after\");\n  print(\"in after\");\n});\n"
                                             "app.step(\"one\");\nprint(\"in one\");\n");
        // Asked for as "back", the name in the script, although the result lists it as "cleanup:
        // back".
        auto r = run_step(test, "back", dir / "tidy");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The line break in front makes sure the message starts a line of its own.
        EXPECT_NE(r.out.find("\nstopped after step cleanup: back\n"), std::string::npos) << r.out;
        const auto result = result_of(dir / "tidy");
        EXPECT_EQ(result.at("result"), "passed") << result.dump(1);
        EXPECT_EQ(result.at("message"), "stopped after step cleanup: back");
        EXPECT_EQ(step_named(result, "one").value("result", ""), "passed");
        EXPECT_EQ(step_named(result, "cleanup: back").value("result", ""), "passed") << result.dump(1);
        // The cleanup's later step, not run, after the one that ran.
        std::vector<std::string> names;
        for (const auto& s : result.at("steps")) names.push_back(s.at("name").get<std::string>() + " " +
                                                                 s.at("result").get<std::string>());
        // Comparing the whole list checks the order as well, and that no further step was added.
        EXPECT_EQ(names, (std::vector<std::string>{"one passed", "cleanup: back passed", "cleanup: after not_run"}));
        // An exact match: "in after" is absent because the cleanup stopped before its second step.
        EXPECT_EQ(result.value("output", ""), "in one\nin back\n");
    }
}
