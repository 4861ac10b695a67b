/*
 * Merges the command-line overrides with the settings read from agent.toml into one checked
 * RunConfig. Both loaders end in validate_config, which prefers an override, then the file's
 * value, then a default, and throws at the first check that fails. Its order matters: the later
 * desktop checks read fields that earlier steps have filled in.
 */
#include "core/text.hpp"
#include "agent/config.hpp"

#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "runner/api/launched_browser.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"
#include "platform/proxy_env.hpp"

namespace mendrel::agent {

namespace {

// Presence alone decides: an option holding 0 or an empty string still beats the file's value.
template <class T>
std::optional<T> either(std::optional<T> option, std::optional<T> file) {
    return option ? std::move(option) : std::move(file);
}

// A file holding nothing but whitespace counts as no token, so a trailing newline or a blank file
// never ends up as the token.
std::optional<std::string> read_token_file(const Path& path) {
    std::string text = platform::read_text_file(path);
    std::string token(trim_ascii_space(text));
    if (token.empty()) return std::nullopt;
    return token;
}

}  // namespace

// " a, ,b," gives "a" and "b"; an empty text gives an empty list.
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        size_t comma = text.find(',');
        // For the last piece `comma` is npos, and substr then takes everything that is left.
        auto piece = trim_ascii_space(text.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
        // loop would not end.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

RunConfig validate_config(FileConfig file, ConfigOverrides o) {
    RunConfig c;

    auto server_url = either(std::move(o.server_url), std::move(file.server_url));
    if (!server_url) throw Error("server_url is not set (config file, --server-url or MENDREL_SERVER_URL)");
    // An override set to an empty string is present, so it is refused here instead of falling back
    // to the file's URL.
    if (!server_url->starts_with("https://") && !server_url->starts_with("http://"))
        throw Error("server_url must be an http(s) URL");
    c.server_url = std::move(*server_url);

    // A token given directly (even empty) keeps the token file unread.
    if (o.enrollment_token) c.enrollment_token = std::move(o.enrollment_token);
    else if (file.enrollment_token) c.enrollment_token = std::move(file.enrollment_token);
    else if (file.enrollment_token_file) c.enrollment_token = read_token_file(*file.enrollment_token_file);
    // An empty override thus cancels the file's token and its token file, and the runner starts
    // without one.
    if (c.enrollment_token && c.enrollment_token->empty()) c.enrollment_token.reset();

    // The default 2 applies when neither source sets the value; an explicit 0 survives the merge
    // and is refused by the next check.
    c.concurrency = either(o.concurrency, file.concurrency).value_or(2);
    if (c.concurrency == 0) throw Error("concurrency must be at least 1");
    c.case_concurrency = either(o.case_concurrency, file.case_concurrency).value_or(2);
    if (c.case_concurrency == 0) throw Error("case_concurrency must be at least 1");

    // An override can switch this on but not off: when it is false, the file's true still holds.
    // no_sandbox and explore_desktop merge the same way.
    const bool explore = o.explore || file.explore.value_or(false);
    // With exploration off, explore_sessions is neither merged nor checked and keeps its 0, which
    // marks it as off.
    if (explore) {
        c.explore_sessions = either(o.explore_sessions, file.explore_sessions).value_or(2);
        if (c.explore_sessions == 0) throw Error("explore_sessions must be at least 1");
    }

    auto desktop_user = either(std::move(o.desktop_user), std::move(file.desktop_user));
    // A blank override still wins the merge and is then dropped, so it switches off the file's
    // desktop_user. Trimming serves the test only; the name is stored as given.
    if (desktop_user && !trim_ascii_space(*desktop_user).empty()) c.desktop_user = std::move(desktop_user);
    // An override replaces the file's list as a whole; the two are not joined.
    c.desktop_apps = o.desktop_apps ? split_list(*o.desktop_apps) : std::move(file.desktop_apps);

    c.chromium_args = std::move(file.chromium_args);
    if (auto flag = runner::find_proxy_flag(c.chromium_args))
        throw Error(fmt::format(
            "chromium_args sets a proxy ({}): runs go through the runner's guard proxy; set the upstream proxy with "
            "proxy (and no_proxy)",
            *flag));
    if (auto flag = runner::find_devtools_flag(c.chromium_args))
        throw Error(fmt::format(
            "chromium_args opens DevTools ({}): the runner speaks to the browser over its pipes only, so that no "
            "other process can drive it",
            *flag));

    // Stays optional so that an unset list and an empty one remain distinct: an override of ""
    // becomes a set, empty list.
    std::optional<std::vector<std::string>> no_proxy;
    if (o.no_proxy) no_proxy = split_list(*o.no_proxy);
    else no_proxy = std::move(file.no_proxy);
    c.proxy = platform::proxy_settings_from_env(either(std::move(o.proxy), std::move(file.proxy)), no_proxy);

    c.desktop_app_profiles = std::move(file.desktop_app_profiles);
    for (const auto& [name, profile] : c.desktop_app_profiles)
        if (trim_ascii_space(profile.app).empty()) throw Error(fmt::format("desktop_app_profiles.{}: app must not be empty", name));
    // A named app or a profile is enough. Both fields must already be merged at this point.
    if (c.desktop_user && c.desktop_apps.empty() && c.desktop_app_profiles.empty())
        throw Error(
            "desktop_user is set but desktop_apps lists no app (names from `mendrel-agent desktop apps`, or \"*\")");

    c.explore_desktop = o.explore_desktop || file.explore_desktop.value_or(false);
    // Tests the merged desktop_user, so a blank name, dropped above, counts as missing here.
    if (c.explore_desktop && (!explore || !c.desktop_user))
        throw Error(
            "explore_desktop needs explore = true and desktop_user: it explores the apps of the desktop that runs "
            "desktop tests");

    if (auto dir = either(std::move(o.state_dir), std::move(file.state_dir))) c.state_dir = std::move(*dir);
    else c.state_dir = platform::default_state_dir();
    c.chromium = either(std::move(o.chromium), std::move(file.chromium));
    c.no_sandbox = o.no_sandbox || file.no_sandbox.value_or(false);
    c.client_cert = either(std::move(o.client_cert), std::move(file.client_cert));
    c.client_key = either(std::move(o.client_key), std::move(file.client_key));
    c.ca_cert = either(std::move(o.ca_cert), std::move(file.ca_cert));
    c.desktop_spare = std::move(file.desktop_spare);
    c.desktop_auto_reconnect = file.desktop_auto_reconnect.value_or(false);
    c.allow_admin_desktop_user = file.allow_admin_desktop_user.value_or(false);
    c.live_view = file.live_view.value_or(true);
    return c;
}

RunConfig load_run_config(RunArgs args) {
    FileConfig file;
    if (args.config) {
        file = load_agent_toml(*args.config);
    } else {
        Path path = platform::default_config_path();
        if (platform::path_facts(path).ok()) file = load_agent_toml(path);
    }
    // Hands on the override part of `args`; `args.config` has done its work by now.
    return validate_config(std::move(file), static_cast<ConfigOverrides&&>(args));
}

RunConfig load_service_config(const std::optional<Path>& path) {
    return validate_config(load_agent_toml(path.value_or(platform::default_config_path())), ConfigOverrides{});
}

bool is_local_system_profile() {
    auto v = platform::env(platform::env_names::kUserProfile);
    if (!v) return false;
    std::string s = std::move(*v);
    // Lowers ASCII letters only, 'S' (83) to 's' (115), so that the comparison below ignores case
    // as Windows paths do.
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    // The suffix is itself 30 characters long, so the length test excludes no match. Comparing the
    // end alone accepts any drive and Windows directory.
    return s.size() >= 30 && s.ends_with("\\system32\\config\\systemprofile");
}

}  // namespace mendrel::agent
