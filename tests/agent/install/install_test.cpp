// Install and uninstall as root in temporary roots: the executable copied
// into the install folder, the owner-only state folder with the enrollment
// token and agent.toml, the service registered and started in the
// simulated manager, autologon with the password as a sealed LSA secret,
// the machine Path, the upgrade over an installed service, every refusal
// before anything is touched, and uninstall with and without --purge.

#include "agent/install/install.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/install/install_support.hpp"
#include "core/json.hpp"
#include "desktop/ui/window_facts.hpp"
#include "platform/simulated/accounts.hpp"
#include "platform/simulated/lsa.hpp"
#include "platform/simulated/registry.hpp"
#include "platform/simulated/service.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using json::Json;

using mendrel::test::slurp;

// Returns the permission bits along with setuid, setgid and sticky, so a stray special bit also
// fails a comparison with 0755u. When stat fails, the zeroed struct gives 0, which matches none of
// the modes expected below.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// A value of the machine hive as the registry gives it; none when absent.
std::optional<std::string> machine_value(std::string_view key, std::string_view name) {
    reg::Hkey root = 0;
    if (reg::reg_open_key_ex(reg::hkey_local_machine, "", 0, reg::key_read, &root) != 0) return std::nullopt;
    uint32_t type = 0, size = 0;
    // Both string types are accepted: the tests seed Path as REG_SZ, and it is REG_EXPAND_SZ once
    // a folder has been added.
    const uint32_t flags = reg::rrf_rt_reg_sz | reg::rrf_rt_reg_expand_sz;
    std::optional<std::string> out;
    // Asked twice: without a buffer the call gives only the size in bytes, then the second call
    // fills a string of that size.
    if (reg::reg_get_value(root, key, name, flags, &type, nullptr, &size) == 0) {
        std::string bytes(size, '\0');
        if (reg::reg_get_value(root, key, name, flags, &type, bytes.data(), &size) == 0) {
            std::string text;
            // The value arrives as two-byte units, low byte first. "1" comes as 31 00 00 00: index
            // 0 gives the character, and index 2 is the terminator, which the zero test drops.
            for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                if (bytes[i] != 0) text.push_back(bytes[i]);  // the tests use ASCII
            out = text;
        }
    }
    reg::reg_close_key(root);
    return out;
}

// Members are built in the order they are declared, and that order matters: root needs temp, env
// needs root, and the paths below need root. Destruction runs the other way, so the environment
// guard goes before the folder its values point into.
class Install : public ::testing::Test {
protected:
    test::TempFolder temp{"mendrel-install-"};
    const fs::path root = temp.path;
    // The token ends in a blank so that a trimmed copy would show. The nullopt entries must be
    // absent rather than empty, since MENDREL_KEEP_AUTOLOGON counts as set even when it is empty.
    test::EnvGuard env{{"ProgramData", (root / "ProgramData").string()},
                          {"ProgramFiles", (root / "Program Files").string()},
                          {"MENDREL_SYSTEM_ROOT", (root / "system").string()},
                          {"MENDREL_ENROLLMENT_TOKEN", "mde_token "},
                          {"MENDREL_DESKTOP_PASSWORD", std::nullopt},
                          {"MENDREL_KEEP_AUTOLOGON", std::nullopt},
                          {"MENDREL_SIM_DESKTOP", (root / "no-desktop.json").string()}};
    fs::path state = root / "ProgramData" / "mendrel-agent";
    fs::path folder = root / "Program Files" / "Mendrel";
    fs::path exe = root / "build" / "mendrel-agent";
    // Lines pile up over all the calls of one test, so a test that installs or uninstalls again
    // clears them before it compares a whole list.
    std::vector<std::string> out, err;
    int sleeps = 0;
    std::shared_ptr<const platform::UniqueFd> input;

    Install() {
        fs::create_directories(exe.parent_path());
        // Started by the manager as the service: it ends at once.
        std::ofstream(exe) << "#!/bin/sh\nexit 0\n";
        // A file written through a stream has no execute permission, and without it the manager
        // could not run the script. The installed copy is expected to have this same mode.
        fs::permissions(exe, fs::perms(0755));
        // Reading /dev/null ends at once, so a prompt for a token or password cannot leave a test
        // waiting for a keyboard.
        input = std::make_shared<const platform::UniqueFd>(::open("/dev/null", O_RDONLY));
        machine_environment();
    }

    // The machine's environment key, as every Windows machine has it.
    void machine_environment() const {
        // Only TEMP is set, which makes the key exist while Path stays absent. The first install
        // therefore has to create Path.
        reg::reg_set_key_value(reg::hkey_local_machine, kEnvironmentKey, "TEMP", reg::reg_sz, "C:\\Windows\\Temp");
    }
    ~Install() override {
    }

    // The callbacks hold a pointer to the fixture, so the returned object must not outlive the
    // test. Each call builds a fresh one that writes to the same out and err.
    InstallIo io() {
        InstallIo io;
        io.out = [this](std::string_view l) { out.emplace_back(l); };
        io.err = [this](std::string_view l) { err.emplace_back(l); };
        // Counts the pause and returns at once, so waiting on the service costs the tests no real
        // time.
        io.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
        // Reads exe when it is called, not when io() is, so a test can reassign exe and pass for
        // the installed executable.
        io.current_exe = [this] { return exe; };
        io.input = input;
        return io;
    }

    InstallArgs args() const {
        InstallArgs a;
        a.server_url = "https://agents.example.com";
        return a;
    }

    // Reads the record through new handles, so it shows what the manager has stored. Both handles
    // end with the function, which the check for open handles depends on.
    platform::ServiceRecord service() const {
        auto manager = platform::ServiceManager::open(platform::win::sc_manager_connect);
        return manager.open_service("mendrel-agent", platform::win::service_query_status).record();
    }
    // Looks for the record file itself, so it can answer for a missing service without an error
    // from open_service.
    bool installed() const { return fs::exists(root / "system" / "services" / "mendrel-agent.json"); }
};

TEST_F(Install, AFreshInstallRegistersStartsAndProtects) {
    install_service(args(), io());

    const fs::path target = folder / "mendrel-agent";
    EXPECT_EQ(slurp(target), slurp(exe));
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(mode_of(state), 0700u);
    EXPECT_EQ(slurp(state / "enrollment-token"), "mde_token ");  // from the variable, unchanged
    EXPECT_EQ(mode_of(state / "enrollment-token"), 0600u);
    EXPECT_EQ(mode_of(state / "agent.toml"), 0600u);
    // The whole file is compared, so a line for an option that was not given would fail here. The
    // config names the token's file and never holds the token.
    EXPECT_EQ(slurp(state / "agent.toml"),
              "# Mendrel Agent (docs/operations.md §11); written by mendrel-agent install.\n"
              "server_url = \"https://agents.example.com\"\n"
              "enrollment_token_file = \"" +
                  (state / "enrollment-token").string() + "\"\n");

    auto r = service();
    EXPECT_EQ(r.display_name, "Mendrel Agent");
    EXPECT_EQ(r.description,
              "Runs Mendrel tests: browser tests in headless Chromium, desktop tests in the runner account's session.");
    EXPECT_EQ(r.service_type, "own_process");
    EXPECT_EQ(r.start_type, "auto");
    EXPECT_EQ(r.error_control, "normal");
    EXPECT_EQ(r.account, "LocalSystem");
    EXPECT_EQ(r.binary_path, target.string());
    EXPECT_EQ(r.arguments, std::vector<std::string>{"service"});
    // The path contains a blank ("Program Files"), so it must stand in quotes; otherwise the
    // command line would split inside it.
    EXPECT_EQ(r.command_line, "\"" + target.string() + "\" service");
    // The failure count resets after 86400 seconds, one day. The restarts wait 10, 30 and then 60
    // seconds.
    EXPECT_EQ(r.failure_reset_s, 86400u);
    EXPECT_EQ(r.failure_restart_ms, (std::vector<uint32_t>{10000, 30000, 60000}));
    EXPECT_TRUE(r.failure_actions_on_non_crash);
    EXPECT_EQ(r.start_count, 1u);
    // Path was absent, so the folder stands alone, without a leading semicolon.
    EXPECT_EQ(machine_value(kEnvironmentKey, "Path"), folder.string());
    EXPECT_EQ(platform::ServiceManager::open_handles_for_testing(), 0);

    EXPECT_EQ(out, (std::vector<std::string>{
                       "installed " + target.string() + " as the service mendrel-agent",
                       "config and state: " + state.string() + " (SYSTEM and Administrators only)",
                       "logs: " + (state / "logs" / "agent.log").string(),
                   }));
    EXPECT_TRUE(err.empty());
}

TEST_F(Install, AnUpgradeStopsTheServiceKeepsTheEnrollmentAndTheConfig) {
    install_service(args(), io());
    // The service runs (a process the manager does not know, which the
    // stop ends at once), the runner enrolled.
    fs::remove(root / "system" / "services" / "mendrel-agent.pid");
    {
        // Edits the stored record directly: it says running while no process belongs to it, since
        // the pid file is gone. The upgrade then has a service to stop.
        auto manager = platform::ServiceManager::open(platform::win::sc_manager_connect);
        auto h = manager.open_service("mendrel-agent", platform::win::service_query_status);
        auto r = h.record();
        r.state = static_cast<uint32_t>(platform::ServiceState::running);
        h.update(r);
    }
    std::ofstream(state / "state.json") << "{}";
    const std::string toml = slurp(state / "agent.toml");
    {
        // With the variable unset there is no new token to write. The install must still succeed
        // and leave the first token file as it was.
        test::EnvGuard no_token{{"MENDREL_ENROLLMENT_TOKEN", std::nullopt}};
        out.clear();
        auto a = args();
        // The scheme alone satisfies the check. The address never reaches agent.toml, because the
        // existing file is kept.
        a.server_url = "http://";  // accepted as it is
        install_service(a, io());
    }
    // The order matters too: the service is stopped before the config is dealt with.
    EXPECT_EQ(err, (std::vector<std::string>{"stopping mendrel-agent…",
                                             "keeping " + (state / "agent.toml").string() + " (--force replaces it)"}));
    EXPECT_EQ(slurp(state / "agent.toml"), toml);
    EXPECT_EQ(slurp(state / "enrollment-token"), "mde_token ");
    // One start from the first install and one from the upgrade; the record edited by hand above
    // adds none.
    EXPECT_EQ(service().start_count, 2u);
    // Already on the Path: not added twice.
    EXPECT_EQ(machine_value(kEnvironmentKey, "Path"), folder.string());

    // --force writes the file anew (and checks it as the service reads it).
    auto forced = args();
    forced.force = true;
    forced.explore = true;
    forced.no_live_view = true;
    install_service(forced, io());
    // The searched text spans several lines, so it also proves that they follow one another
    // directly. The negative option no_live_view is written as live_view = false.
    EXPECT_NE(slurp(state / "agent.toml").find("explore = true\n# Nobody sees this runner's screens live "
                                              "(docs/tests.md §7.1).\nlive_view = false\n"),
              std::string::npos);
}

// Each case changes one valid set of arguments and must throw its exact message. No case may leave
// anything behind, so they can all share one temporary root.
TEST_F(Install, RefusalsComeBeforeAnythingIsTouched) {
    struct Case {
        std::function<void(InstallArgs&)> change;
        std::string message;
    };
    // The cases cover the scheme, which is matched in lower case only, autologon without a user,
    // an unknown account, an administrator, and a logon that fails.
    const std::vector<Case> cases = {
        {[](InstallArgs& a) { a.server_url = "ftp://agents.example.com"; }, "--server-url must be an http(s) URL"},
        {[](InstallArgs& a) { a.server_url = "HTTPS://agents.example.com"; }, "--server-url must be an http(s) URL"},
        {[](InstallArgs& a) { a.autologon = true; }, "--autologon logs on the --desktop-user"},
        {[](InstallArgs& a) { a.desktop_user = "no-such-user-here"; },
         "account no-such-user-here: No mapping between account names and security IDs was done. (os error 1332)"},
        {[](InstallArgs& a) { a.desktop_user = "root"; },
         platform::machine_name() +
             "\\root is an administrator: desktop tests need an account without administrator rights, since code on "
             "its desktop could elevate and read the runner's token (--allow-admin-desktop-user accepts it on "
             "development machines, and the runner then receives no secret values)"},
        {[](InstallArgs& a) {
             // No desktop_apps are given either, yet the logon failure is what gets reported: the
             // password is tried before anything is written, and the list of apps is looked at
             // only when the config is written.
             a.desktop_user = "nobody";
             a.autologon = true;
         },
         "logging " + platform::machine_name() +
             "\\nobody on failed: The user name or password is incorrect. (os error 1326)"},
    };
    for (const auto& c : cases) {
        auto a = args();
        c.change(a);
        try {
            install_service(a, io());
            // Reached only when nothing was thrown. It records the failure and lets the loop go on
            // to the remaining cases.
            ADD_FAILURE() << "installed: " << c.message;
        } catch (const Error& e) {
            EXPECT_EQ(e.display(), c.message);
        }
        // The three checks stand for the three things an install creates: the registered service,
        // the state folder and the program folder.
        EXPECT_FALSE(installed()) << c.message;
        EXPECT_FALSE(fs::exists(state)) << c.message;
        EXPECT_FALSE(fs::exists(folder)) << c.message;
    }
}

TEST_F(Install, DesktopAppsAndTheAdministratorsComment) {
    auto a = args();
    a.desktop_user = "root";
    a.allow_admin_desktop_user = true;
    a.explore = true;
    a.explore_desktop = true;
    // The list is split at commas and the blanks around each name are dropped, giving notepad,
    // calc and *. The star is kept as an ordinary entry.
    a.desktop_apps = "notepad, calc ,*";
    install_service(a, io());
    // With the option set, the refusal for an administrator becomes this one warning and the
    // install goes on.
    EXPECT_EQ(err, (std::vector<std::string>{platform::machine_name() +
                                             "\\root is an administrator (--allow-admin-desktop-user): this runner "
                                             "receives no secret values"}));
    EXPECT_NE(slurp(state / "agent.toml")
                  .find("explore = true\ndesktop_user = \"root\"\ndesktop_apps = [\"notepad\", \"calc\", \"*\"]\n"
                        "# An administrator's desktop: this runner receives no secret values.\n"
                        "allow_admin_desktop_user = true\n"
                        "# Explores desktop apps: an untrusted desktop, which runs no desktop tests with secrets.\n"
                        "explore_desktop = true\n"),
              std::string::npos);
    EXPECT_EQ(out.back(), "desktop tests run while root is logged on at the console (or use --autologon)");

    // Only commas and blanks: refused when the file is written, not when
    // the existing one is kept.
    a.desktop_apps = " , ,";
    err.clear();
    // Passes although the list is empty: agent.toml exists and is kept, so the list is never used.
    // With force set, the file is written anew and the same arguments are refused.
    install_service(a, io());
    a.force = true;
    try {
        install_service(a, io());
        ADD_FAILURE() << "no refusal";
    } catch (const Error& e) {
        EXPECT_EQ(e.display(),
                  "--desktop-user needs --desktop-apps: the apps desktop tests may start (`mendrel-agent desktop "
                  "apps`), or \"*\"");
    }
}

TEST_F(Install, AutologonKeepsThePasswordSealedAndUninstallTurnsItOff) {
    // Gives the simulated account a password, so that the logon tried during the install succeeds;
    // without it, this account is refused as in the test of refusals.
    platform::set_logon_password("nobody", "correct horse");
    // Plants a password in plain text, as an earlier autologon setup might have left it. The
    // install has to delete it, which the check for std::nullopt below proves.
    ASSERT_EQ(reg::reg_set_key_value(reg::hkey_local_machine, kWinlogonKey, "DefaultPassword", reg::reg_sz, "plain"),
              0);
    test::EnvGuard password{{"MENDREL_DESKTOP_PASSWORD", "correct horse"}};
    auto a = args();
    a.desktop_user = "nobody";
    a.desktop_apps = "*";
    a.autologon = true;
    install_service(a, io());
    // The user was named without a domain, so the account is a local one and the machine's name is
    // written as its domain.
    const std::string domain = platform::machine_name();
    EXPECT_EQ(err.back(), "autologon: " + domain + "\\nobody is logged on at boot (the password is an LSA secret)");
    EXPECT_EQ(machine_value(kWinlogonKey, "DefaultUserName"), "nobody");
    EXPECT_EQ(machine_value(kWinlogonKey, "DefaultDomainName"), domain);
    EXPECT_EQ(machine_value(kWinlogonKey, "AutoAdminLogon"), "1");
    EXPECT_EQ(machine_value(kWinlogonKey, "DefaultPassword"), std::nullopt);
    // The password is nowhere in the clear, and the secret opens to it.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders come up in the walk as well and have no content to read. The walk covers the
        // whole root, including the simulated registry and the LSA store.
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(slurp(entry.path()).find("correct horse"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(mode_of(root / "system" / "lsa" / "secrets.json"), 0600u);
    EXPECT_EQ(mode_of(root / "system" / "lsa" / "machine.key"), 0600u);
    std::optional<platform::lsa::Policy> policy;
    // Reading a secret back needs this access right. ASSERT is used because the policy is
    // dereferenced next and would be empty after a failed open.
    ASSERT_EQ(platform::lsa::Policy::open(platform::lsa::policy_get_private_information, policy), 0);
    std::string secret;
    ASSERT_EQ(policy->retrieve_private_data("DefaultPassword", secret), 0);
    EXPECT_EQ(secret, "correct horse");

    out.clear();
    uninstall_service(false, io());
    EXPECT_EQ(out, (std::vector<std::string>{
                       "removed the service mendrel-agent", "autologon is off",
                       "kept " + state.string() + " (--purge removes the enrollment, config and logs)"}));
    // Autologon is switched off by writing "0" rather than by deleting the value, and the user
    // name stays.
    EXPECT_EQ(machine_value(kWinlogonKey, "AutoAdminLogon"), "0");
    EXPECT_EQ(machine_value(kWinlogonKey, "DefaultUserName"), "nobody");
    // Asked through the policy opened before the uninstall: the secret itself is gone, not just
    // the switch that used it.
    EXPECT_EQ(policy->retrieve_private_data("DefaultPassword", secret), 2);
    EXPECT_FALSE(installed());
    // The running executable is the one in the build folder, so nothing keeps the program folder
    // from being removed.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(state / "agent.toml"));
}

TEST_F(Install, UninstallWithoutAServiceStillCleansAndPurges) {
    install_service(args(), io());
    // A comment naming desktop_user is enough to turn autologon off ...
    std::ofstream(state / "agent.toml", std::ios::app) << "# desktop_user = \"x\"\n";
    {
        // Lives only in this block, so the second uninstall runs without the variable and does
        // turn autologon off.
        test::EnvGuard keep{{"MENDREL_KEEP_AUTOLOGON", ""}};
        out.clear();
        uninstall_service(false, io());
        // ... unless MENDREL_KEEP_AUTOLOGON is set, even empty.
        EXPECT_EQ(out[1], "kept " + state.string() + " (--purge removes the enrollment, config and logs)");
    }
    out.clear();
    // The service went with the first uninstall, but agent.toml was kept. Its comment still names
    // desktop_user, so this run turns autologon off before the purge removes the file.
    uninstall_service(true, io());
    EXPECT_EQ(out, (std::vector<std::string>{"the service mendrel-agent is not installed", "autologon is off",
                                             "removed " + state.string()}));
    EXPECT_FALSE(fs::exists(state));

    // A state folder that holds files of others keeps them, and the folder;
    // a link in it is removed as a link, its target untouched.
    install_service(args(), io());
    // A name the agent does not use. It must survive the purge, and so must the folder that holds
    // it.
    std::ofstream(state / "mine.txt") << "mine";
    fs::create_directories(root / "elsewhere");
    std::ofstream(root / "elsewhere" / "agent.log") << "not the agent's";
    fs::create_directories(state / "logs");
    // A purge that followed this link would delete agent.log in the other folder, which is why
    // that file's content is checked afterwards.
    fs::create_directory_symlink(root / "elsewhere", state / "logs" / "linked");
    fs::create_symlink(root / "elsewhere" / "agent.log", state / "usage.json");
    out.clear();
    uninstall_service(true, io());
    EXPECT_EQ(out.back(), "removed the agent's files from " + state.string() +
                              "; kept the folder, which holds other files");
    EXPECT_EQ(slurp(state / "mine.txt"), "mine");
    EXPECT_EQ(slurp(root / "elsewhere" / "agent.log"), "not the agent's");
    EXPECT_FALSE(fs::exists(state / "agent.toml"));
    // symlink_status looks at the link itself, so a link left behind would be noticed even if its
    // target were missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(state / "logs")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(state / "usage.json")));
    fs::remove(state / "mine.txt");

    // Run from the installed executable: it stays.
    install_service(args(), io());
    // Set only after the install, which copies from exe. From here on, the uninstall sees itself
    // running from the program folder.
    exe = folder / "mendrel-agent";
    uninstall_service(false, io());
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_FALSE(installed());
}

TEST_F(Install, TheMachinePathGainsTheFolderOnce) {
    const std::string dir = "C:\\Program Files\\Mendrel";
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    // An absent Path becomes the folder alone; otherwise it is appended after one semicolon, and a
    // trailing semicolon is reused. In the last case the folder is already there: letter case,
    // blanks around the entry and trailing backslashes do not count, and the value stays exactly
    // as it was.
    const std::vector<Case> cases = {
        {std::nullopt, dir},
        {"C:\\Windows", "C:\\Windows;" + dir},
        {"C:\\Windows;", "C:\\Windows;" + dir},
        {"C:\\Windows; c:\\program files\\MENDREL\\\\ ;D:\\x", "C:\\Windows; c:\\program files\\MENDREL\\\\ ;D:\\x"},
    };
    for (const auto& c : cases) {
        // Each case needs an empty registry, or the Path left by the one before would still hold
        // the folder. The environment key then has to be made again.
        fs::remove_all(root / "system" / "registry");
        machine_environment();
        if (c.before) {
            ASSERT_EQ(reg::reg_set_key_value(reg::hkey_local_machine, kEnvironmentKey, "Path", reg::reg_sz, *c.before),
                      0);
        }
        add_to_machine_path(dir);
        EXPECT_EQ(machine_value(kEnvironmentKey, "Path"), c.after);
        // Stored as REG_EXPAND_SZ once changed.
        auto store = json::parse(slurp(root / "system" / "registry" / "hklm.json"));
        // Searching the text of the whole hive is enough: TEMP and Path are both seeded as REG_SZ,
        // so REG_EXPAND_SZ can only come from the changed Path.
        const std::string type = store.dump();
        // An absent value differs from every string, so the first case counts as changed too.
        if (c.before != c.after) {
            EXPECT_NE(type.find("REG_EXPAND_SZ"), std::string::npos) << c.after;
        }
    }
}

TEST(InstallSupport, PromptReadsOneLineAndHidesWhatIsTyped) {
    // Redirected input: no prompt, the line without its carriage returns
    // and line feed.
    for (auto [typed, want] : std::vector<std::pair<std::string, std::string>>{
             {"abc \r\nmore\n", "abc "}, {"", ""}, {"last", "last"}}) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        // The few bytes fit into the pipe's buffer, so writing before anyone reads does not block.
        // With the write end closed, "last" and the empty input end at end of file instead of at a
        // line feed.
        ASSERT_EQ(::write(p[1], typed.data(), typed.size()), ssize_t(typed.size()));
        ::close(p[1]);
        EXPECT_EQ(prompt_hidden("Token: ", platform::UniqueFd(p[0])), want);
    }
    // A terminal: echo is off while the line is typed and on again after.
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Writing to the master end is like typing. The line is already waiting when the prompt
    // starts, so a prompt that discarded pending input while switching echo off would lose it and
    // wait forever.
    ASSERT_EQ(::write(master, "secret\n", 7), 7);
    const platform::UniqueFd slave_end(slave);
    EXPECT_EQ(prompt_hidden("Password: ", slave_end), "secret");
    termios after{};
    // The descriptor is still open here, because slave_end keeps it until the test ends.
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO);
    ::close(master);
}

TEST(InstallSupport, SameFilePathAndArgumentQuoting) {
    const test::TempFolder temp{"mendrel-same-"};
    const fs::path& dir = temp.path;
    std::ofstream(dir / "a") << "x";
    EXPECT_TRUE(same_file_path(dir / "a", dir / "." / "a"));
    const auto cwd = fs::current_path();
    // The relative name "a" means this file only from inside the folder. The check that follows is
    // an EXPECT, so the old working directory is restored even if it fails.
    fs::current_path(dir);
    EXPECT_TRUE(same_file_path("a", dir / "a"));
    fs::current_path(cwd);
    EXPECT_FALSE(same_file_path(dir / "a", dir / "b"));
    // There is no file b, and a missing file is not the same as anything, not even when both paths
    // are equal.
    EXPECT_FALSE(same_file_path(dir / "b", dir / "b"));

    EXPECT_EQ(desktop::quote_windows_arg("C:\\Mendrel\\mendrel-agent.exe"), "C:\\Mendrel\\mendrel-agent.exe");
    EXPECT_EQ(desktop::quote_windows_arg("C:\\Program Files\\Mendrel\\mendrel-agent.exe"),
              "\"C:\\Program Files\\Mendrel\\mendrel-agent.exe\"");
    // A backslash before the closing quote is doubled. Left single, it would escape that quote,
    // and the argument would run on into the next one.
    EXPECT_EQ(desktop::quote_windows_arg("a b\\"), "\"a b\\\\\"");
    EXPECT_EQ(desktop::quote_windows_arg("say \"hi\""), "\"say \\\"hi\\\"\"");
    // An empty argument needs its quotes, or it would vanish from the command line.
    EXPECT_EQ(desktop::quote_windows_arg(""), "\"\"");
}

}  // namespace
}  // namespace mendrel::agent
