#pragma once
// The machine's interactive sessions, as the desktop worker launch needs
// them: which session an account is logged on to, whether that account is an
// administrator, and starting a process in a session.
//
// The table comes from the simulated desktop's description, the JSON file
// named by MENDREL_SIM_DESKTOP (else desktop.json in system_root()), read
// anew on every query:
//   {"sessions": [{"id": 1, "user": "alice", "domain": "PC", "state": "active",
//                  "locked": false, "admin": false, "admin_error": "...",
//                  "logon_ms": 1700000000000}]}
// `state` is a connect-state word ("active", "connected", "disconnected",
// anything else being another state); `locked` may be left out (unknown);
// `admin_error`, when given, is what the administrator check fails with;
// without `admin` the account decides (below); `logon_ms` is when the
// session was logged on (Unix milliseconds; 0 or absent: unknown).
// Without a description there is one active, unlocked session 1 of the
// current account.
//
// An account is an administrator when it is root or a member of the group
// sudo, wheel or admin; a user token stands for an account by its uid.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/process.hpp"

namespace mendrel::platform {

enum class SessionState { Active, Disconnected, Other };
std::string_view state_text(SessionState state);  // "Active", "Disconnected", "Other"

struct SessionInfo {
    std::string user;  // "DOMAIN\user", or the user alone without a domain
    uint32_t id = 0;
    SessionState state = SessionState::Other;
    std::optional<bool> locked;  // none: unknown
    bool operator==(const SessionInfo&) const = default;
};

// The sessions in enumeration order (sessions without a user are left out);
// an unreadable description gives an empty table and a warning.
std::vector<SessionInfo> list_sessions();

// Whether `wanted` (as configured) names the session's account: user parts
// equal ignoring ASCII case; "user@dns.domain" has the domain's first label;
// an empty domain on either side, equal domains (ASCII case ignored) or the
// wanted domain "." match.
bool user_matches(std::string_view wanted, std::string_view session_user);

// The account's session: the first active one (a connected session counts
// as active), else the first of its others; none when it has none.
std::optional<SessionInfo> find_user_session(std::string_view wanted);

// The account's first disconnected session in enumeration order; its active
// sessions are not considered.
std::optional<SessionInfo> find_disconnected_session(std::string_view wanted);

// A user token: the account a process runs as.
struct UserToken {
    uint32_t uid = 0;
};

// Whether the token's account is an administrator, or the system error text.
std::variant<bool, std::string> token_is_admin(const UserToken& token);

// Whether the account (by name, without a session) is an administrator: as
// a described session of it says, else by its groups; the system error text
// when the account is unknown or the check fails.
std::variant<bool, std::string> user_is_admin(std::string_view account);

// Whether the session's user is an administrator, or the system error text
// of the failed check.
std::variant<bool, std::string> query_user_token(uint32_t session);

// When the session was logged on, Unix milliseconds; none when unknown.
std::optional<int64_t> session_logon_time_ms(uint32_t session);

// The LocalService account's temporary folder:
// "<SystemRoot>/ServiceProfiles/LocalService/AppData/Local/Temp", SystemRoot
// from the environment, else system_root().
std::filesystem::path local_service_temp_dir();

// The uid of the session's user (the password database's entry of its user
// name), or none when the session or its user is unknown.
std::optional<uint32_t> session_user_uid(uint32_t session);

// The path of the running executable; throws std::system_error.
std::filesystem::path current_exe();

// The environment block of the session's account: USERNAME, USERDOMAIN,
// HOME, USER, PATH, MENDREL_SIM_SESSION, MENDREL_SIM_DESKTOP and SystemRoot
// (not the caller's own environment). Throws std::system_error when the
// session does not exist.
std::vector<std::string> session_environment(uint32_t session);

// Starts a program in the session: as the current account, with the
// session's environment block and the caller's working folder unless one is
// given. Throws std::system_error.
SpawnedProcess spawn_in_session_process(uint32_t session, const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::optional<std::string>& working_dir = std::nullopt);

}  // namespace mendrel::platform
