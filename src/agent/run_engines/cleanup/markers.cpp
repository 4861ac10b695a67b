#include "agent/run_engines/cleanup/markers.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "platform/fs.hpp"
#include "platform/fs_owned.hpp"
#include "platform/machine.hpp"
#include "platform/simulated/sessions.hpp"

namespace mendrel::agent {

namespace {

constexpr std::string_view kMarkersLog = "mendrel_agent::engines::cleanup";

void write_marker(const platform::Path& path, const std::string& text) {
    try {
        // Through a temporary file and a rename: a reader never sees half a
        // marker.
        platform::write_file_atomic(path, text);
    } catch (const Error& e) {
        log::warn(kMarkersLog, "writing {}: {}", OwnText(path.string()), OwnText(e.display()));
    }
}

void remove_marker(const platform::Path& path) {
    platform::remove_own_file(path);
}

// The file's text, or none when it cannot be read (a missing file too).
std::optional<std::string> read_marker(const platform::Path& path) {
    try {
        return platform::read_file(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the marker names the logon of the desktop user's session now.
bool same_logon(const std::string& user, uint32_t session, std::optional<int64_t> logon_ms) {
    auto found = platform::find_user_session(user);
    if (!found || found->id != session) return false;
    return platform::session_logon_time_ms(found->id) == logon_ms;
}

}  // namespace

std::string locked_file_json(const LockedFile& file) {
    std::string out = fmt::format("{{\"session\":{}", file.session);
    if (file.logon_ms) out += fmt::format(",\"logon_ms\":{}", *file.logon_ms);
    return out + "}";
}

std::string run_file_json(const RunFile& file) {
    std::string out = fmt::format("{{\"session\":{}", file.session);
    if (file.logon_ms) out += fmt::format(",\"logon_ms\":{}", *file.logon_ms);
    return out + fmt::format(",\"since_ms\":{}}}", file.since_ms);
}

void record_locked_marker(const CleanupState& state, std::optional<uint32_t> session) {
    auto path = state.locked_marker_path();
    if (!path) return;
    if (!session) {
        remove_marker(*path);
        return;
    }
    LockedFile file{*session, platform::session_logon_time_ms(*session)};
    write_marker(*path, locked_file_json(file));
}

void write_run_marker(const CleanupState& state, uint32_t session, uint64_t since_ms) {
    auto path = state.run_marker_path();
    if (!path) return;
    RunFile file{session, platform::session_logon_time_ms(session), static_cast<int64_t>(since_ms)};
    write_marker(*path, run_file_json(file));
}

void check_desktop_markers(CleanupState& state, const desktop::WorkerLaunch& mode, const platform::Path& state_dir,
                           std::vector<std::string> spare) {
    state.set_spare(std::move(spare));
    const auto* user = std::get_if<desktop::WorkerLaunch::User>(&mode.kind);

    const platform::Path locked = state_dir / kLockedMarkerName;
    if (auto text = read_marker(locked)) {
        std::optional<LockedFile> file;
        try {
            file = parse_locked_file(*text);
        } catch (const std::exception&) {
        }
        if (file && user) {
            if (same_logon(user->name, file->session, file->logon_ms)) {
                log::event(log::Level::info, kMarkersLog,
                           "the desktop session was locked when the service stopped: it is not connected to the "
                           "console",
                           {log::display("session", file->session)});
                state.exchange_locked(true);
            } else {
                remove_marker(locked);
            }
        }
    }
    state.set_locked_marker_path(locked);

    const platform::Path run = state_dir / kRunMarkerName;
    if (auto text = read_marker(run)) {
        std::optional<RunFile> file;
        try {
            file = parse_run_file(*text);
        } catch (const std::exception&) {
        }
        if (file && user) {
            // A run that started before the machine's last boot left nothing
            // running; its session id may name a new logon by now.
            const auto boot = platform::boot_time_ms();
            const bool before_boot = file->since_ms < 0 || (boot && file->since_ms < *boot);
            if (!before_boot && same_logon(user->name, file->session, file->logon_ms)) {
                log::event(log::Level::info, kMarkersLog, "a desktop run was not cleaned up after: its leftovers are swept",
                           {log::display("session", file->session), log::display("since_ms", file->since_ms)});
                state.run_started(static_cast<uint64_t>(file->since_ms));
            } else {
                remove_marker(run);
            }
        }
    }
    state.set_run_marker_path(run);
}

}  // namespace mendrel::agent
