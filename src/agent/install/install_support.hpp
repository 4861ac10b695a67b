#pragma once
// What install and uninstall share: the elevation test, the no-echo prompt,
// the install folder and the same-file test, the state folder's access
// rule, the Winlogon autologon values, the LSA secret of the autologon
// password and the machine Path entry.

#include <optional>
#include <string>
#include <string_view>

#include "platform/path.hpp"
#include "platform/process.hpp"

namespace mendrel::agent {

inline constexpr std::string_view kWinlogonKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
inline constexpr std::string_view kEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
inline constexpr std::string_view kDefaultPassword = "DefaultPassword";

// The process runs with administrator rights (here: as root).
bool process_is_elevated();

// One line from `in` without its trailing carriage returns and line
// feeds. When the input is a terminal, the prompt goes to standard error
// first and echo is off while the line is typed (restored on every path);
// redirected input gets no prompt. Throws mendrel::Error on a read failure
// or input that is not UTF-8.
std::string prompt_hidden(std::string_view prompt, const platform::UniqueFd& in);
// The same from the standard input.
std::string prompt_hidden(std::string_view prompt);

// $ProgramFiles/Mendrel, else /opt/Mendrel.
platform::Path install_dir();

// Both paths exist and resolve to the same file.
bool same_file_path(const platform::Path& a, const platform::Path& b);

// Makes the folder owner-only (0700), the access rule of the state folder:
// only the service's account and administrators (root) reach it. Throws
// "access control of {}: {}".
void protect_state_dir(const platform::Path& dir);

// A Winlogon value as REG_SZ; throws "registry {}: {}".
void set_winlogon_value(std::string_view name, std::string_view text);

// Stores the autologon password as the LSA secret "DefaultPassword", or with
// none removes it; throws "LSA policy: {}" or "LSA secret: {}".
void store_autologon_password(const std::optional<std::string>& password);

// Removes a plain-text "DefaultPassword" Winlogon value; failures ignored.
void delete_plain_default_password();

// Adds the folder to the machine Path unless it is there already; failures
// ignored.
void add_to_machine_path(const platform::Path& dir);

}  // namespace mendrel::agent
