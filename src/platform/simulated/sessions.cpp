#include "platform/simulated/sessions.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/simulated/service.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::platform {

namespace {

struct Described {
    SessionInfo entry;
    std::optional<bool> admin;
    std::optional<std::string> admin_error;
    std::optional<int64_t> logon_ms;
    std::string user;
    std::string domain;
};

std::filesystem::path description_path() {
    if (auto named = env_bytes(env_names::kSimDesktop); named && !named->empty()) return *named;
    return system_root() / "desktop.json";
}

std::string current_user() {
    passwd pw{};
    passwd* found = nullptr;
    std::string buf(4096, '\0');
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) return pw.pw_name;
    return env(env_names::kUser).value_or("");
}

bool in_admin_group(const char* name, gid_t primary) {
    int n = 64;
    std::vector<gid_t> groups;
    for (int tries = 0; tries < 4; ++tries) {
        groups.resize(size_t(n));
        int got = n;
        if (::getgrouplist(name, primary, groups.data(), &got) >= 0) {
            groups.resize(size_t(got));
            break;
        }
        n = got > n ? got : n * 2;
        groups.clear();
    }
    std::string buf(4096, '\0');
    for (gid_t gid : groups) {
        group gr{};
        group* found = nullptr;
        if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) != 0 || !found) continue;
        std::string_view g = found->gr_name;
        if (g == "sudo" || g == "wheel" || g == "admin") return true;
    }
    return false;
}

// The account's password entry: (uid, gid, name).
struct Account {
    uid_t uid;
    gid_t gid;
    std::string name;
};

std::optional<Account> account_by_name(const std::string& name) {
    passwd pw{};
    passwd* found = nullptr;
    std::string buf(4096, '\0');
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    return Account{pw.pw_uid, pw.pw_gid, pw.pw_name};
}

std::optional<Account> account_by_uid(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    std::string buf(4096, '\0');
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    return Account{pw.pw_uid, pw.pw_gid, pw.pw_name};
}

constexpr const char* kNoSuchUser = "The user name could not be found. (os error 2221)";

// The administrator question for an account of the password database by
// name; an account without a local record has no groups.
bool named_account_is_admin(const std::string& name) {
    auto a = account_by_name(name);
    if (!a) return false;
    return a->uid == 0 || in_admin_group(a->name.c_str(), a->gid);
}

SessionState activity_of(std::string_view word) {
    if (word == "active" || word == "connected") return SessionState::Active;
    if (word == "disconnected") return SessionState::Disconnected;
    return SessionState::Other;
}

std::vector<Described> described_sessions() {
    auto path = description_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        Described d;
        d.user = current_user();
        d.entry = SessionInfo{d.user, 1, SessionState::Active, false};
        return {d};
    }
    std::vector<Described> out;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot be opened");
        std::stringstream text;
        text << in.rdbuf();
        json::Json doc = json::parse(text.str());
        const json::Json& sessions = doc.at("sessions");
        for (const auto& s : sessions) {
            Described d;
            d.entry.id = s.at("id").get<uint32_t>();
            d.user = s.value("user", std::string());
            d.domain = s.value("domain", std::string());
            if (d.user.empty()) continue;  // a session without a user is skipped
            d.entry.user = d.domain.empty() ? d.user : d.domain + "\\" + d.user;
            d.entry.state = activity_of(s.value("state", std::string("active")));
            if (s.contains("locked") && s.at("locked").is_boolean()) d.entry.locked = s.at("locked").get<bool>();
            if (s.contains("admin") && s.at("admin").is_boolean()) d.admin = s.at("admin").get<bool>();
            if (s.contains("logon_ms") && s.at("logon_ms").is_number_integer())
                d.logon_ms = s.at("logon_ms").get<int64_t>();
            if (s.contains("admin_error") && s.at("admin_error").is_string())
                d.admin_error = s.at("admin_error").get<std::string>();
            out.push_back(std::move(d));
        }
    } catch (const std::exception& e) {
        log::warn("mdr_platform::sessions", "the desktop description {} cannot be read: {}", OwnText(path.string()),
                  OwnText(e.what()));
        return {};
    }
    return out;
}

// (domain, user) of an account text.
std::pair<std::string_view, std::string_view> split_account(std::string_view account) {
    auto slash = account.find('\\');
    if (slash != std::string_view::npos) return {account.substr(0, slash), account.substr(slash + 1)};
    auto at = account.find('@');
    if (at != std::string_view::npos) {
        std::string_view dns = account.substr(at + 1);
        return {dns.substr(0, dns.find('.')), account.substr(0, at)};
    }
    return {{}, account};
}

}  // namespace

std::string_view state_text(SessionState state) {
    switch (state) {
        case SessionState::Active: return "Active";
        case SessionState::Disconnected: return "Disconnected";
        case SessionState::Other: break;
    }
    return "Other";
}

std::vector<SessionInfo> list_sessions() {
    std::vector<SessionInfo> out;
    for (auto& d : described_sessions()) out.push_back(d.entry);
    return out;
}

bool user_matches(std::string_view wanted, std::string_view session_user) {
    auto [want_domain, want_user] = split_account(wanted);
    auto [domain, user] = split_account(session_user);
    if (ascii_lower(want_user) != ascii_lower(user)) return false;
    return want_domain.empty() || domain.empty() || ascii_lower(want_domain) == ascii_lower(domain) ||
           want_domain == ".";
}

std::optional<SessionInfo> find_user_session(std::string_view wanted) {
    std::optional<SessionInfo> other;
    for (auto& s : list_sessions()) {
        if (!user_matches(wanted, s.user)) continue;
        if (s.state == SessionState::Active) return s;
        if (!other) other = s;
    }
    return other;
}

std::optional<SessionInfo> find_disconnected_session(std::string_view wanted) {
    for (auto& s : list_sessions())
        if (s.state == SessionState::Disconnected && user_matches(wanted, s.user)) return s;
    return std::nullopt;
}

std::variant<bool, std::string> token_is_admin(const UserToken& token) {
    if (token.uid == 0) return true;
    auto a = account_by_uid(token.uid);
    if (!a) return std::string(kNoSuchUser);
    return in_admin_group(a->name.c_str(), a->gid);
}

std::variant<bool, std::string> user_is_admin(std::string_view account) {
    for (auto& d : described_sessions()) {
        if (!user_matches(account, d.entry.user)) continue;
        if (d.admin_error) return *d.admin_error;
        if (d.admin) return *d.admin;
        break;
    }
    auto [domain, user] = split_account(account);
    auto a = account_by_name(std::string(user));
    if (!a) return std::string(kNoSuchUser);
    return token_is_admin(UserToken{a->uid});
}

std::variant<bool, std::string> query_user_token(uint32_t session) {
    for (auto& d : described_sessions()) {
        if (d.entry.id != session) continue;
        if (d.admin_error) return *d.admin_error;
        if (d.admin) return *d.admin;
        return named_account_is_admin(d.user);
    }
    return std::string("The system cannot find the session (os error 7022)");
}

std::optional<int64_t> session_logon_time_ms(uint32_t session) {
    for (auto& d : described_sessions())
        if (d.entry.id == session) return d.logon_ms && *d.logon_ms > 0 ? d.logon_ms : std::nullopt;
    return std::nullopt;
}

namespace {

std::string env_or(const char* name, const std::string& fallback) {
    auto v = env_bytes(name);
    return v && !v->empty() ? *v : fallback;
}

}  // namespace

std::filesystem::path local_service_temp_dir() {
    return std::filesystem::path(env_or(env_names::kWindowsRoot, system_root().string())) / "ServiceProfiles" / "LocalService" /
           "AppData" / "Local" / "Temp";
}

std::optional<uint32_t> session_user_uid(uint32_t session) {
    for (auto& d : described_sessions()) {
        if (d.entry.id != session) continue;
        passwd pw{};
        passwd* found = nullptr;
        std::string buf(4096, '\0');
        if (::getpwnam_r(d.user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
        return uint32_t(pw.pw_uid);
    }
    return std::nullopt;
}

std::filesystem::path current_exe() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::vector<std::string> session_environment(uint32_t session) {
    std::string user, domain;
    bool found = false;
    for (auto& d : described_sessions()) {
        if (d.entry.id != session) continue;
        user = d.user;
        domain = d.domain;
        found = true;
        break;
    }
    if (!found) throw std::system_error(ENOENT, std::generic_category(), "no such session");
    std::string home = "/home/" + user;
    if (auto a = account_by_name(user)) {
        passwd pw{};
        passwd* got = nullptr;
        std::string buf(4096, '\0');
        if (::getpwuid_r(a->uid, &pw, buf.data(), buf.size(), &got) == 0 && got) home = pw.pw_dir;
    }
    return {
        "USERNAME=" + user,
        "USERDOMAIN=" + domain,
        "HOME=" + home,
        "USER=" + user,
        "PATH=" + env_or(env_names::kPath, "/usr/local/bin:/usr/bin:/bin"),
        "MENDREL_SIM_SESSION=" + std::to_string(session),
        "MENDREL_SIM_DESKTOP=" + description_path().string(),
        "SystemRoot=" + env_or(env_names::kWindowsRoot, system_root().string()),
    };
}

SpawnedProcess spawn_in_session_process(uint32_t session, const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::optional<std::string>& working_dir) {
    SpawnOptions options;
    options.program = program;
    options.args = args;
    options.environment = session_environment(session);
    options.working_dir = working_dir;
    return spawn_with_pipes(options);
}

}  // namespace mendrel::platform
