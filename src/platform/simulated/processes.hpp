#pragma once
// The processes of one simulated session, ending them safely, and session
// tools run as processes (the console hand-off through tscon).
//
// A process belongs to session N when its environment (as it was at exec,
// /proc/<pid>/environ) holds MENDREL_SIM_SESSION=N; a process without that
// variable belongs to no session and is never listed, so it is never ended.
// Its identity is the pair (pid, start time): a process is only ever
// signalled through a pidfd opened after its start time was checked.
//
// Account SIDs stand in for the owner uid: S-1-5-21-0-0-0-<uid> for uids
// from 1000, S-1-5-18 for root and S-1-5-19 for the other system accounts.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mendrel::platform {

// A SID as its raw bytes: revision 1, the number of sub-authorities, the
// identifier authority (6 bytes, big-endian), then each sub-authority (4
// bytes, little-endian).
using Sid = std::vector<uint8_t>;

// The SID that stands for an account uid.
Sid uid_sid(uint32_t uid);
// "S-1-5-21-0-0-0-1000"; "" for bytes that are not a SID.
std::string sid_text(const Sid& sid);
// S-1-5-21-…: identifier authority 5, at least one sub-authority, the first
// being 21. System, service and virtual accounts are not account SIDs.
bool is_account_sid(const Sid& sid);
// The SID of the process's own (effective) account.
Sid own_user_sid();

// One process of a session.
struct SessionProcess {
    std::string name;                   // file name of its executable
    std::optional<std::string> path;    // the executable's path; none when unreadable
    std::optional<int64_t> started_ms;  // start, Unix milliseconds
    uint32_t pid = 0;
    uint32_t parent_pid = 0;
    bool runs_as_sid = false;  // its owner is the SID asked about
    std::optional<Sid> sid;    // its owner's SID; none when unreadable
    bool operator==(const SessionProcess&) const = default;
};

// The start of a running process in Unix milliseconds: the last millisecond
// of the clock tick in which it started (so a process started at or after a
// time never reads as earlier), from its stat and the boot time; none when
// it cannot be read.
std::optional<int64_t> process_start_ms(pid_t pid);

// The processes of `session` in /proc order (ascending pids); with `sid`,
// `runs_as_sid` marks those whose owner has that SID.
std::vector<SessionProcess> list_session_processes(uint32_t session, const std::optional<Sid>& sid = std::nullopt);

struct SweepReport {
    std::vector<std::string> ended;   // "{name} ({pid})" of every process that is gone
    std::vector<std::string> failed;  // why the others are not
    bool operator==(const SweepReport&) const = default;
};

// Ends the processes: each through a pidfd opened after its start time
// matched the record (a record without a start time, or whose pid now names
// another process, is left alone and reported nowhere), all signalled before
// the first wait, then all waited for within `wait` in total.
SweepReport end_processes(const std::vector<SessionProcess>& processes, std::chrono::milliseconds wait);

// Ends the session's consent prompts: "consent.exe" running from
// "<SystemRoot>/System32", with a wait of 2 s.
SweepReport end_consent_prompts(uint32_t session);

// "{name} ({pid}, {account})" for each process of the session started at or
// after `since_ms` by another person's account than the session's user.
std::vector<std::string> other_account_processes(uint32_t session, int64_t since_ms);

// "{host}\{name}" of the account from the password database, the short host
// name as domain; "another account" when it has no name.
std::string account_name(const Sid& sid);

// "<SystemRoot>/System32/tscon.exe", SystemRoot from the environment, else
// system_root().
std::filesystem::path tscon_path();

// The exit-status text of a tool: "exit code: N", hexadecimal ("exit code:
// 0x…") when the code's highest bit is set.
std::string exit_status_text(uint32_t code);

// Runs tscon with the session id and "/dest:console" and waits for it, at
// most `limit` (60 s): none on success, else "running <tool>: <system
// error>" or "tscon <id> /dest:console failed: <detail>".
std::optional<std::string> transfer_session_to_console(uint32_t session);
std::optional<std::string> transfer_session_to_console(uint32_t session, std::chrono::milliseconds limit);

// The body of the console hand-off thread: one transfer, its outcome logged
// with the field `session`.
void run_console_detach(uint32_t session);

}  // namespace mendrel::platform
