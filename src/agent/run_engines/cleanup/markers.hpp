#pragma once
// The desktop's two marker files in the state folder, kept across a stop or
// a crash of the service: "desktop-locked.json" (the desktop user's session
// was seen locked, so a later disconnection is not handed to the console)
// and "desktop-run.json" (a desktop run started and no cleanup has found
// the desktop clean since, so the next cleanup sweeps from the run's start).
// Both name the session by its id and its logon time: a file of an earlier
// logon, or of a session that began before the machine's last boot, is
// stale and removed at start.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/api/stored.hpp"
#include "agent/run_engines/cleanup/cleanup_state.hpp"
#include "desktop/worker_launch.hpp"
#include "platform/path.hpp"

namespace mendrel::agent {

inline constexpr std::string_view kLockedMarkerName = "desktop-locked.json";
inline constexpr std::string_view kRunMarkerName = "desktop-run.json";

// The files' compact JSON, keys in their fixed order; `logon_ms` is left
// out when unknown.
std::string locked_file_json(const LockedFile& file);
std::string run_file_json(const RunFile& file);

// With a session: writes desktop-locked.json for it; with none: removes the
// file. Nothing happens before check_desktop_markers has set the path. A
// failed write is logged ("writing {}: {}").
void record_locked_marker(const CleanupState& state, std::optional<uint32_t> session);

// Writes desktop-run.json for the run that starts at `since_ms`.
void write_run_marker(const CleanupState& state, uint32_t session, uint64_t since_ms);

// At the service's start, before any desktop work: keeps the spare list,
// restores the locked flag and the run start from marker files that still
// match the desktop user's logon (`mode`'s user), removes stale ones, and
// sets both paths. Files that cannot be read or do not parse are left alone
// and ignored.
void check_desktop_markers(CleanupState& state, const desktop::WorkerLaunch& mode,
                           const platform::Path& state_dir,
                           std::vector<std::string> spare);

}  // namespace mendrel::agent
