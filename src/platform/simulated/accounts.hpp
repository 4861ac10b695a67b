#pragma once
// The machine's accounts as the install command needs them: looking an
// account up by name (the password database of this system, the machine's
// name as its domain) and the interactive logon check. The logon check
// reads the owner-only store file "accounts/logon.json" under
// system_root(), which keeps, per user name, a salted PBKDF2-SHA-256 hash
// of the account's password, never the password itself:
//   {"<user>": {"salt": "<base64>", "iterations": N, "hash": "<base64>"}}
// Results are system error codes, 0 for success.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/simulated/sessions.hpp"

namespace mendrel::platform {

namespace win {
constexpr int logon_failure = 1326;  // the user name or password is incorrect
constexpr int none_mapped = 1332;    // no such account
}  // namespace win

struct AccountLookup {
    std::string domain;  // the machine's name for a local account
    uint32_t uid = 0;
};

// The machine's name, as local accounts' domain.
std::string machine_name();

// LookupAccountNameW on the local system: `name` is "user", ".\user" or
// "<machine>\user" (the machine's name in any ASCII case).
int lookup_account_name(std::string_view name, AccountLookup& out);

// LogonUserW with an interactive logon: the account's token when `password`
// matches its logon record; win::logon_failure otherwise (also for an
// account without one).
int logon_user(std::string_view user, std::string_view domain, std::string_view password, UserToken& out);

// Records the account's logon password (hashed) in the store.
void set_logon_password(std::string_view user, std::string_view password);

}  // namespace mendrel::platform
