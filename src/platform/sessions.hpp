#pragma once
// The machine's interactive sessions, as the desktop worker launch needs
// them: which session an account is logged on to, whether that account is an
// administrator, and starting a process in a session.
//
// The table comes from the simulated desktop's description, the JSON file
// named by MENDREL_SIM_DESKTOP (else desktop.json in system_root()), read
// anew on every query:
//   {"sessions": [{"id": 1, "user": "alice", "domain": "PC", "state": "active",
//                  "locked": false, "admin": false, "admin_error": "..."}]}
// `state` is a connect-state word ("active", "connected", "disconnected",
// anything else being another state); `locked` may be left out (unknown);
// `admin_error`, when given, is what the administrator check fails with.
// Without a description there is one active, unlocked session 1 of the
// current account, an administrator when that is root or a member of sudo,
// wheel or admin.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/process.hpp"

namespace mendrel::platform {

enum class SessionActivity { Active, Disconnected, Other };
std::string_view activity_text(SessionActivity activity);  // "Active", "Disconnected", "Other"

struct SessionEntry {
    std::string account;  // "DOMAIN\user", or the user alone without a domain
    uint32_t id = 0;
    SessionActivity state = SessionActivity::Other;
    std::optional<bool> locked;  // none: unknown
    bool operator==(const SessionEntry&) const = default;
};

// The sessions in enumeration order; an unreadable description gives an
// empty table and a warning.
std::vector<SessionEntry> list_sessions();

// Whether `account` (as configured) names the session's account: user parts
// equal ignoring ASCII case; "user@dns.domain" has the domain's first label;
// an empty domain on either side, equal domains (ASCII case ignored) or the
// configured domain "." match.
bool account_matches(std::string_view configured, std::string_view session_account);

// The account's session: the first active one (a connected session counts
// as active), else the first of its others; none when it has none.
std::optional<SessionEntry> find_user_session(std::string_view account);

// Whether the session's user is an administrator, or the system error text
// of the failed check.
std::variant<bool, std::string> session_user_is_admin(uint32_t session);

// The uid of the session's user (the password database's entry of its user
// name), or none when the session or its user is unknown.
std::optional<uint32_t> session_user_uid(uint32_t session);

// The path of the running executable; throws std::system_error.
std::filesystem::path current_exe();

// Starts a program in the session: as the current account, with the
// environment made for the session's account (USERNAME, USERDOMAIN, HOME,
// USER, PATH) plus MENDREL_SIM_SESSION, MENDREL_SIM_DESKTOP and SystemRoot.
// Throws std::system_error.
SpawnedProcess spawn_in_session_process(uint32_t session, const std::string& program,
                                        const std::vector<std::string>& args);

}  // namespace mendrel::platform
