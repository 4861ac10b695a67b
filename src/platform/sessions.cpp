#include "platform/sessions.hpp"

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
#include "platform/service.hpp"

namespace mendrel::platform {

namespace {

struct Described {
    SessionEntry entry;
    bool admin = false;
    std::optional<std::string> admin_error;
    std::string user;
    std::string domain;
};

std::filesystem::path description_path() {
    const char* named = std::getenv("MENDREL_SIM_DESKTOP");
    if (named && *named) return named;
    return system_root() / "desktop.json";
}

std::string current_user() {
    passwd pw{};
    passwd* found = nullptr;
    std::string buf(4096, '\0');
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) return pw.pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

bool current_user_is_admin() {
    if (::getuid() == 0) return true;
    int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    n = ::getgroups(n, groups.data());
    for (int i = 0; i < n; ++i) {
        group* g = ::getgrgid(groups[static_cast<size_t>(i)]);
        if (!g) continue;
        std::string_view name = g->gr_name;
        if (name == "sudo" || name == "wheel" || name == "admin") return true;
    }
    return false;
}

SessionActivity activity_of(std::string_view word) {
    if (word == "active" || word == "connected") return SessionActivity::Active;
    if (word == "disconnected") return SessionActivity::Disconnected;
    return SessionActivity::Other;
}

std::vector<Described> described_sessions() {
    auto path = description_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        Described d;
        d.user = current_user();
        d.entry = SessionEntry{d.user, 1, SessionActivity::Active, false};
        d.admin = current_user_is_admin();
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
            d.entry.account = d.domain.empty() ? d.user : d.domain + "\\" + d.user;
            d.entry.state = activity_of(s.value("state", std::string("active")));
            if (s.contains("locked") && s.at("locked").is_boolean()) d.entry.locked = s.at("locked").get<bool>();
            d.admin = s.value("admin", false);
            if (s.contains("admin_error") && s.at("admin_error").is_string())
                d.admin_error = s.at("admin_error").get<std::string>();
            out.push_back(std::move(d));
        }
    } catch (const std::exception& e) {
        log::warn("mdr_platform::sessions", "the desktop description {} cannot be read: {}", path.string(), e.what());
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

std::string_view activity_text(SessionActivity activity) {
    switch (activity) {
        case SessionActivity::Active: return "Active";
        case SessionActivity::Disconnected: return "Disconnected";
        case SessionActivity::Other: break;
    }
    return "Other";
}

std::vector<SessionEntry> list_sessions() {
    std::vector<SessionEntry> out;
    for (auto& d : described_sessions()) out.push_back(d.entry);
    return out;
}

bool account_matches(std::string_view configured, std::string_view session_account) {
    auto [want_domain, want_user] = split_account(configured);
    auto [domain, user] = split_account(session_account);
    if (ascii_lower(want_user) != ascii_lower(user)) return false;
    return want_domain.empty() || domain.empty() || ascii_lower(want_domain) == ascii_lower(domain) ||
           want_domain == ".";
}

std::optional<SessionEntry> find_user_session(std::string_view account) {
    std::optional<SessionEntry> other;
    for (auto& s : list_sessions()) {
        if (!account_matches(account, s.account)) continue;
        if (s.state == SessionActivity::Active) return s;
        if (!other) other = s;
    }
    return other;
}

std::variant<bool, std::string> session_user_is_admin(uint32_t session) {
    for (auto& d : described_sessions()) {
        if (d.entry.id != session) continue;
        if (d.admin_error) return *d.admin_error;
        return d.admin;
    }
    return std::string("The system cannot find the session (os error 7022)");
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

SpawnedProcess spawn_in_session_process(uint32_t session, const std::string& program,
                                        const std::vector<std::string>& args) {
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
    if (passwd* pw = ::getpwnam(user.c_str())) home = pw->pw_dir;
    auto get = [](const char* name, const char* fallback) {
        const char* v = std::getenv(name);
        return std::string(v ? v : fallback);
    };
    SpawnOptions options;
    options.program = program;
    options.args = args;
    options.environment = std::vector<std::string>{
        "USERNAME=" + user,
        "USERDOMAIN=" + domain,
        "HOME=" + home,
        "USER=" + user,
        "PATH=" + get("PATH", "/usr/local/bin:/usr/bin:/bin"),
        "MENDREL_SIM_SESSION=" + std::to_string(session),
        "MENDREL_SIM_DESKTOP=" + description_path().string(),
        "SystemRoot=" + get("SystemRoot", system_root().string().c_str()),
    };
    return spawn_with_pipes(options);
}

}  // namespace mendrel::platform
