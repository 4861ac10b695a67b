#include "agent/install/install.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "agent/cli_tree.hpp"
#include "agent/config.hpp"
#include "agent/config_file.hpp"
#include "agent/entries.hpp"
#include "agent/install/install_support.hpp"
#include "agent/install/service_host.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/terminal_text.hpp"
#include "core/text.hpp"
#include "core/utf8_lossy.hpp"
#include "desktop/ui/window_facts.hpp"
#include "platform/simulated/accounts.hpp"
#include "platform/fds.hpp"
#include "platform/fs.hpp"
#include "platform/fs_owned.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/simulated/service.hpp"
#include "platform/simulated/sessions.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::agent {

namespace win = platform::win;

namespace {

constexpr std::string_view kDisplayName = "Mendrel Agent";
constexpr std::string_view kDescription =
    "Runs Mendrel tests: browser tests in headless Chromium, desktop tests in the runner account's session.";
constexpr std::string_view kExecutable = "mendrel-agent";
constexpr std::string_view kConfigHeading =
    "Mendrel Agent (docs/operations.md §11); written by mendrel-agent install.";
constexpr int kStopQueries = 60;
constexpr auto kStopPoll = std::chrono::milliseconds(500);
constexpr int kCopyAttempts = 40;
constexpr auto kCopyPause = std::chrono::milliseconds(250);

Error winapi(const platform::SystemError& e) { return Error(e.display()).with_context("IO error in winapi call"); }

Error io_error(const std::error_code& ec) { return platform::os_error(ec); }

// A prompt's line from where `io` reads them.
std::string prompt_on(const InstallIo& io, std::string_view prompt) {
    return io.input ? prompt_hidden(prompt, *io.input) : prompt_hidden(prompt);
}

std::string path_text(const platform::Path& p) { return utf8::lossy(p.string()); }

// The config file the service reads: agent.toml in the state folder where
// the state folder holds it (ProgramData), else the system's config path.
platform::Path config_path() { return platform::default_config_path(); }

// Stops an installed service that is not stopped and waits for it, at most
// 60 queries 500 ms apart; `announce` prints the stopping line.
void stop_and_wait(const platform::ServiceHandle& service, const InstallIo& io, bool announce) {
    uint32_t state = 0;
    try {
        state = service.query_state();
    } catch (const platform::SystemError& e) {
        throw winapi(e);
    }
    if (state == static_cast<uint32_t>(platform::ServiceState::stopped)) return;
    if (announce) io.err(fmt::format("stopping {}…", kServiceName));
    try {
        service.stop();
    } catch (const platform::SystemError&) {
    }
    for (int i = 0; i < kStopQueries; ++i) {
        try {
            if (service.query_state() == static_cast<uint32_t>(platform::ServiceState::stopped)) return;
        } catch (const platform::SystemError&) {
            return;
        }
        io.sleep(kStopPoll);
    }
}

bool is_elf_file(const platform::Path& file) {
    char magic[4] = {};
    const auto in = platform::open_for_reading(file);
    return in.ok() && platform::read_fully(in.value(), magic, 4) && std::string_view(magic, 4) == "\x7f" "ELF";
}

std::optional<platform::Path> program_on_path(std::string_view name) {
    for (const platform::Path& dir : platform::program_search_folders()) {
        platform::Path candidate = dir / name;
        if (platform::may_execute(candidate)) return candidate;
    }
    return std::nullopt;
}

// Takes the debug information off the copy (most of the size of a
// developer's build). Without `strip`, or when it fails, the copy stays
// whole: it runs all the same.
void strip_copy(const platform::Path& file) {
    constexpr std::string_view kTarget = "mendrel_agent::install";
    if (!is_elf_file(file)) return;
    auto strip = program_on_path("strip");
    if (!strip) {
        log::warn(kTarget, "strip is not installed: the executable is copied with its debug information");
        return;
    }
    try {
        platform::SpawnOptions options;
        options.program = strip->string();
        options.args = {"--strip-all", file.string()};
        auto child = platform::spawn_with_pipes(options);
        auto run = platform::finish_tool(child);
        if (run.status != 0)
            log::warn(kTarget, "strip failed ({}): the executable is copied with its debug information",
                      OwnText(escape_controls(trim_unicode_space(run.err), false)));
    } catch (const Error& e) {
        log::warn(kTarget, "strip could not start ({}): the executable is copied with its debug information",
                  OwnText(e.display()));
    }
}

// What the agent keeps in its state folder: only these go with --purge
// (a state folder set to a folder of other uses loses nothing else), each
// removed as the entry it is, never through a link.
constexpr std::string_view kStateFiles[] = {"state.json", "config.json", "enrollment-token", "agent.toml",
                                            "usage.json", "usage.tmp", "desktop-locked.json",
                                            "desktop-run.json"};
constexpr std::string_view kStateFolders[] = {"logs", "cases", "cases-quarantine", "srum"};

// Removes the agent's files from the state folder, then the folder when
// nothing else is left in it (true then). Throws mendrel::Error with the
// system's error of an entry that cannot go.
bool purge_state_folder(const platform::Path& state) {
    auto folder = platform::OwnedFolder::open(state);
    if (!folder.ok()) {
        if (folder.error().not_found()) return true;
        throw folder.error().error(path_text(state));
    }
    auto fail = [&](std::string_view name, const platform::OsError& e) {
        throw e.error(path_text(state / std::string(name)));
    };
    for (const auto name : kStateFiles) {
        for (const std::string& file : {std::string(name), std::string(name) + ".tmp"})
            if (const auto removed = folder.value().remove(file); !removed.ok()) fail(file, removed.error());
    }
    for (const auto name : kStateFolders)
        if (const auto removed = folder.value().remove_tree(name); !removed.ok()) fail(name, removed.error());
    return platform::remove_own_empty_folder(state).ok() && !platform::exists_no_follow(state);
}

// Copies over the target through a temporary file beside it, so that a
// running copy of the old executable keeps its file and the target is
// never half-written; the copy is stripped.
void copy_executable(const platform::Path& from, const platform::Path& to, const InstallIo& io) {
    platform::OsError last;
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        platform::Path temp = to;
        temp += ".new";
        platform::OsDone step = platform::copy_file_over(from, temp);
        if (step.ok()) strip_copy(temp);
        if (step.ok()) step = platform::set_mode(temp, 0755);
        if (step.ok()) step = platform::rename_path(temp, to);
        if (step.ok()) return;
        last = step.error();
        platform::remove_own_file(temp);
        if (attempt < kCopyAttempts) io.sleep(kCopyPause);
    }
    throw last.error().with_context(fmt::format("copying to {}", path_text(to)));
}

std::string enrollment_token(const InstallArgs& args, const InstallIo& io) {
    std::string token;
    if (args.enrollment_token_file) {
        try {
            token = std::string(trim_unicode_space(platform::read_text_file(*args.enrollment_token_file)));
        } catch (const Error& e) {
            throw Error(e.display());
        }
    } else if (auto env = platform::env(platform::env_names::kEnrollmentToken)) {
        token = *env;
    } else {
        token = prompt_on(io, fmt::format("Enrollment token ({}…): ", cli_tree::enrollment_token_prefix));
    }
    if (token.size() < 4 || !token.starts_with(cli_tree::enrollment_token_prefix))
        throw Error(fmt::format("an enrollment token starts with {}", cli_tree::enrollment_token_prefix));
    return token;
}

struct DesktopAccount {
    std::string domain;
    std::string user;
    std::optional<std::string> password;
};

DesktopAccount check_desktop_account(const InstallArgs& args, const InstallIo& io) {
    const std::string& typed = *args.desktop_user;
    platform::AccountLookup found;
    if (int c = platform::lookup_account_name(typed, found))
        throw Error(platform::system_error_text(c)).with_context(fmt::format("account {}", typed));
    DesktopAccount account;
    account.domain = found.domain;
    const auto slash = typed.rfind('\\');
    account.user = slash == std::string::npos ? typed : typed.substr(slash + 1);
    const std::string shown = account.domain + "\\" + account.user;

    bool admin = false;
    if (args.autologon) {
        if (auto env = platform::env(platform::env_names::kDesktopPassword))
            account.password = *env;
        else
            account.password = prompt_on(io, fmt::format("Password of {} (for its autologon): ", shown));
        platform::UserToken token;
        if (int c = platform::logon_user(account.user, account.domain, *account.password, token))
            throw Error(platform::system_error_text(c)).with_context(fmt::format("logging {} on failed", shown));
        auto answer = platform::token_is_admin(token);
        if (auto* error = std::get_if<std::string>(&answer)) throw Error(*error);
        admin = std::get<bool>(answer);
    } else {
        auto answer = platform::user_is_admin(typed);
        if (auto* error = std::get_if<std::string>(&answer))
            throw Error(*error).with_context(fmt::format("the groups of {}", typed));
        admin = std::get<bool>(answer);
    }
    if (admin) {
        if (!args.allow_admin_desktop_user)
            throw Error(fmt::format(
                "{} is an administrator: desktop tests need an account without administrator rights, since code on "
                "its desktop could elevate and read the runner's token (--allow-admin-desktop-user accepts it on "
                "development machines, and the runner then receives no secret values)",
                shown));
        io.err(fmt::format("{} is an administrator (--allow-admin-desktop-user): this runner receives no secret values",
                           shown));
    }
    return account;
}

platform::ServiceRecord registered(platform::ServiceRecord record, const platform::Path& exe) {
    record.service_type = "own_process";
    record.start_type = "auto";
    record.error_control = "normal";
    record.binary_path = exe.string();
    record.arguments = {"service"};
    record.command_line = desktop::quote_windows_arg(path_text(exe)) + " service";
    record.display_name = std::string(kDisplayName);
    return record;
}

}  // namespace

FileConfig install_file_config(const InstallArgs& a, const platform::Path& token_file) {
    FileConfig c;
    c.server_url = a.server_url;
    c.enrollment_token_file = token_file;
    c.ca_cert = a.ca_cert;
    c.client_cert = a.client_cert;
    c.client_key = a.client_key;
    if (a.explore) c.explore = true;
    if (a.no_live_view) c.live_view = false;
    if (a.desktop_user) {
        auto apps = a.desktop_apps ? split_list(*a.desktop_apps) : std::vector<std::string>{};
        if (apps.empty())
            throw Error(
                "--desktop-user needs --desktop-apps: the apps desktop tests may start (`mendrel-agent desktop "
                "apps`), or \"*\"");
        c.desktop_user = a.desktop_user;
        c.desktop_apps = std::move(apps);
        if (a.allow_admin_desktop_user) c.allow_admin_desktop_user = true;
        if (a.explore_desktop) c.explore_desktop = true;
    }
    return c;
}

InstallIo console_install_io() {
    InstallIo io;
    io.out = [](std::string_view line) { write_terminal(stdout, std::string(line) + "\n"); };
    io.err = [](std::string_view line) { write_terminal(stderr, std::string(line) + "\n"); };
    io.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    io.current_exe = [] { return platform::current_exe(); };
    return io;
}

void install_service(const InstallArgs& args, const InstallIo& io) {
    if (!process_is_elevated()) throw Error("run install from an elevated prompt (Run as administrator)");
    if (!args.server_url.starts_with("https://") && !args.server_url.starts_with("http://"))
        throw Error("--server-url must be an http(s) URL");
    if (args.autologon && !args.desktop_user) throw Error("--autologon logs on the --desktop-user");

    std::optional<DesktopAccount> account;
    if (args.desktop_user) account = check_desktop_account(args, io);

    std::optional<platform::ServiceManager> manager;
    try {
        manager.emplace(platform::ServiceManager::open(win::sc_manager_connect | win::sc_manager_create_service));
    } catch (const platform::SystemError& e) {
        throw winapi(e);
    }
    std::optional<platform::ServiceHandle> service;
    try {
        service.emplace(manager->open_service(kServiceName, win::service_stop | win::service_start |
                                                                win::service_query_status |
                                                                win::service_change_config));
    } catch (const Error&) {
        // Not installed.
    }
    if (service) stop_and_wait(*service, io, true);

    // The executable.
    const platform::Path dir = install_dir();
    if (const auto made = platform::create_dirs(dir); !made.ok()) throw made.error().error();
    const platform::Path target = dir / kExecutable;
    platform::Path running;
    try {
        running = io.current_exe();
    } catch (const std::system_error& e) {
        throw io_error(e.code());
    }
    if (!same_file_path(running, target)) copy_executable(running, target, io);

    // The state folder, the enrollment token and agent.toml.
    const platform::Path state = platform::default_state_dir();
    platform::create_private_dirs(state);
    protect_state_dir(state);
    const platform::Path token_file = state / "enrollment-token";
    if (const auto there = platform::exists_at(state / "state.json"); !there.ok() || !there.value())
        platform::write_file_atomic(token_file, enrollment_token(args, io));
    const platform::Path toml = config_path();
    if (const auto there = platform::exists_at(toml); there.ok() && there.value() && !args.force) {
        io.err(fmt::format("keeping {} (--force replaces it)", path_text(toml)));
    } else {
        write_agent_toml(toml, install_file_config(args, token_file), kConfigHeading);
        load_service_config(toml);
    }

    if (account && args.autologon) {
        store_autologon_password(account->password);
        delete_plain_default_password();
        set_winlogon_value("DefaultUserName", account->user);
        set_winlogon_value("DefaultDomainName", account->domain);
        set_winlogon_value("AutoAdminLogon", "1");
        io.err(fmt::format("autologon: {}\\{} is logged on at boot (the password is an LSA secret)", account->domain,
                           account->user));
    }
    if (account) account->password.reset();

    // The service.
    try {
        platform::ServiceRecord record;
        if (service) {
            // The account and dependencies stay as they are.
            record = registered(service->record(), target);
            service->update(record);
        } else {
            record = registered(platform::ServiceRecord{}, target);
            record.account = "LocalSystem";
            service.emplace(manager->create_service(kServiceName, record));
        }
        record.description = std::string(kDescription);
        record.failure_reset_s = 86400;
        record.failure_restart_ms = {10000, 30000, 60000};
        record.failure_actions_on_non_crash = true;
        service->update(record);
        service->start({});
    } catch (const platform::SystemError& e) {
        throw winapi(e);
    }
    add_to_machine_path(dir);

    io.out(fmt::format("installed {} as the service {}", path_text(target), kServiceName));
    io.out(fmt::format("config and state: {} (SYSTEM and Administrators only)", path_text(state)));
    io.out(fmt::format("logs: {}", path_text(state / "logs" / "agent.log")));
    if (args.desktop_user && !args.autologon)
        io.out(fmt::format("desktop tests run while {} is logged on at the console (or use --autologon)",
                           *args.desktop_user));
}

void uninstall_service(bool purge, const InstallIo& io) {
    if (!process_is_elevated()) throw Error("run uninstall from an elevated prompt (Run as administrator)");
    std::optional<platform::ServiceManager> manager;
    try {
        manager.emplace(platform::ServiceManager::open(win::sc_manager_connect));
    } catch (const platform::SystemError& e) {
        throw winapi(e);
    }
    {
        std::optional<platform::ServiceHandle> service;
        try {
            service.emplace(manager->open_service(kServiceName, win::service_delete | win::service_stop |
                                                                    win::service_query_status));
        } catch (const Error&) {
            io.out(fmt::format("the service {} is not installed", kServiceName));
        }
        if (service) {
            stop_and_wait(*service, io, false);
            try {
                service->remove();
            } catch (const platform::SystemError& e) {
                throw winapi(e);
            }
            io.out(fmt::format("removed the service {}", kServiceName));
        }
    }

    const platform::Path dir = install_dir();
    const platform::Path target = dir / kExecutable;
    if (platform::exists_no_follow(target)) {
        platform::Path running;
        try {
            running = io.current_exe();
        } catch (const std::system_error& e) {
            throw io_error(e.code());
        }
        if (!same_file_path(running, target)) {
            if (const auto removed = platform::remove_own_file(target); !removed.ok()) throw removed.error().error();
            platform::remove_own_empty_folder(dir);
        }
    }

    const platform::Path state = platform::default_state_dir();
    const platform::Path toml = config_path();
    const auto toml_there = platform::exists_at(toml);
    if (!platform::env_bytes(platform::env_names::kKeepAutologon) && toml_there.ok() && toml_there.value()) {
        std::string text;
        try {
            text = platform::read_text_file(toml);
        } catch (const Error&) {
        }
        if (text.find("desktop_user") != std::string::npos) {
            set_winlogon_value("AutoAdminLogon", "0");
            try {
                store_autologon_password(std::nullopt);
            } catch (const Error&) {
            }
            io.out("autologon is off");
        }
    }

    if (purge) {
        // The config file outside the state folder goes too.
        if (toml.parent_path() != state) {
            if (const auto removed = platform::remove_own_file(toml); !removed.ok()) throw removed.error().error();
        }
        if (purge_state_folder(state))
            io.out(fmt::format("removed {}", path_text(state)));
        else
            io.out(fmt::format("removed the agent's files from {}; kept the folder, which holds other files",
                               path_text(state)));
    } else {
        io.out(fmt::format("kept {} (--purge removes the enrollment, config and logs)", path_text(state)));
    }
}

void install_service(const InstallArgs& args) { install_service(args, console_install_io()); }

void uninstall_service(bool purge) { uninstall_service(purge, console_install_io()); }

}  // namespace mendrel::agent
