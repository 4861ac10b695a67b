#pragma once
// Session tools run as processes: the console hand-off through tscon.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace mendrel::platform {

// "<SystemRoot>/System32/tscon.exe", SystemRoot from the environment, else
// system_root().
std::filesystem::path tscon_path();

// Runs tscon with the session id and "/dest:console" and waits for it.
// None on success, else "running <tool>: <system error>" or
// "tscon <id> /dest:console failed: <detail>".
std::optional<std::string> transfer_session_to_console(uint32_t session);

// The body of the console hand-off thread: one transfer, its outcome logged
// with the field `session`.
void run_console_detach(uint32_t session);

}  // namespace mendrel::platform
