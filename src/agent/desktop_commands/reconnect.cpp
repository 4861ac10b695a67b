#include "agent/desktop_commands/reconnect.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "agent/config_file.hpp"
#include "agent/entries.hpp"
#include "agent/install/service_host.hpp"
#include "core/error.hpp"
#include "core/terminal_text.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/simulated/processes.hpp"
#include "platform/simulated/service.hpp"

namespace mendrel::agent {

namespace {

constexpr int kPolls = 20;
constexpr std::chrono::milliseconds kPollEvery{500};
// SERVICE_USER_DEFINED_CONTROL.

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

std::optional<platform::SessionInfo> disconnected_session(const std::vector<platform::SessionInfo>& sessions,
                                                           std::string_view account) {
    for (const auto& s : sessions)
        if (s.state == platform::SessionState::Disconnected && platform::user_matches(account, s.user))
            return s;
    return std::nullopt;
}

// Among the account's sessions, the first active one, else the first.
std::optional<platform::SessionInfo> user_session(const std::vector<platform::SessionInfo>& sessions,
                                                   std::string_view account) {
    std::optional<platform::SessionInfo> first;
    for (const auto& s : sessions) {
        if (!platform::user_matches(account, s.user)) continue;
        if (s.state == platform::SessionState::Active) return s;
        if (!first) first = s;
    }
    return first;
}

// Whether session `id` of the account is active now: not any session of the
// account, this one.
bool session_active(const std::vector<platform::SessionInfo>& sessions, std::string_view account, uint32_t id) {
    for (const auto& s : sessions)
        if (s.id == id && platform::user_matches(account, s.user))
            return s.state == platform::SessionState::Active;
    return false;
}

void line(const std::function<void(std::string_view)>& to, const std::string& text) { to(text + "\n"); }

}  // namespace

std::optional<std::string> ask_service_to_reconnect() {
    try {
        send_reconnect_control();
        return std::nullopt;
    } catch (const Error& e) {
        return e.display();
    }
}

ReconnectEnv default_reconnect_env() {
    ReconnectEnv env;
    env.sessions = [] { return platform::list_sessions(); };
    env.send_control = [] { return ask_service_to_reconnect(); };
    env.transfer = [](uint32_t session) { return platform::transfer_session_to_console(session); };
    env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    env.out = [](std::string_view text) { write_terminal(stdout, text); };
    env.err = [](std::string_view text) { write_terminal(stderr, text); };
    env.default_config = platform::default_config_path();
    return env;
}

int reconnect_with(const ReconnectEnv& env, const std::optional<platform::Path>& config,
                   const std::optional<std::string>& user) {
    // 1. The account: --user when not blank, else desktop_user.
    std::string account = user ? trimmed(*user) : std::string();
    if (account.empty()) {
        const platform::Path path = config.value_or(env.default_config);
        FileConfig file;
        try {
            std::string text;
            try {
                text = platform::read_text_file(path);
            } catch (const Error& e) {
                throw Error(e.root());  // the path is said once, below
            }
            file = parse_file_config(text);
        } catch (const Error& e) {
            line(env.err, fmt::format("error: reading {}: {} (or pass --user)", path.string(), e.display()));
            return 2;
        }
        account = file.desktop_user ? trimmed(*file.desktop_user) : std::string();
        if (account.empty()) {
            line(env.err, fmt::format("error: desktop_user is not set in {} (or pass --user)", path.string()));
            return 2;
        }
        account = *file.desktop_user;
    }

    // 2 and 3. A disconnected session goes to the console.
    if (auto session = disconnected_session(env.sessions(), account)) {
        const uint32_t id = session->id;
        const std::string& name = session->user;
        if (!env.send_control()) {
            for (int i = 0; i < kPolls; ++i) {
                env.sleep(kPollEvery);
                if (session_active(env.sessions(), account, id)) {
                    line(env.out, fmt::format("the service connected session {} ({}) to the console", id, name));
                    return 0;
                }
            }
            line(env.err, fmt::format("error: the service did not connect session {} ({}) to the console within "
                                      "10s; its log says why",
                                      id, name));
            return 1;
        }
        if (auto failure = env.transfer(id)) {
            line(env.err,
                 fmt::format("error: {} (run from an elevated Administrator prompt or LocalSystem)", *failure));
            return 1;
        }
        line(env.out, fmt::format("reconnected session {} ({}) to the console", id, name));
        return 0;
    }

    // 4. None disconnected: say what there is.
    auto session = user_session(env.sessions(), account);
    if (!session) {
        line(env.err, fmt::format("error: no logged-on session found for {}", account));
        return 1;
    }
    if (session->state == platform::SessionState::Active) {
        line(env.out, fmt::format("session {} ({}) is already active", session->id, session->user));
        return 0;
    }
    line(env.err, fmt::format("error: session {} ({}) is in state {}, not disconnected", session->id,
                              session->user, platform::state_text(session->state)));
    return 1;
}

int reconnect_session(std::optional<Path> config, std::optional<std::string> user) {
    return reconnect_with(default_reconnect_env(), config, user);
}

}  // namespace mendrel::agent
