// The desktop engine's published state: the status message, the last
// cleanup's outcome and the judge of the desktop session.

#include <fmt/format.h>

#include "agent/run_engines/cleanup/markers.hpp"
#include "agent/run_engines/engines.hpp"
#include "desktop/client.hpp"
#include "platform/simulated/sessions.hpp"

namespace mendrel::agent {

namespace {

// Gathered piece by piece in check_desktop_session and published once at its end. The defaults
// describe an active session with nothing to say. An empty session number means none was looked up
// or found, and publish_verdict then keeps the one already in the status.
struct Verdict {
    DesktopState state = DesktopState::active;
    std::optional<std::string> message;
    bool admin = false;
    std::optional<uint32_t> session;
};

// The worker's own report of its desktop, when the worker lock is free and
// the worker in the slot is alive; never waits.
std::optional<desktop::Usable> worker_report(Engines& engines) {
    // The slot owns the lock until this function returns, so the worker cannot be swapped while it
    // is asked. A busy lock and a dead worker both give no report, which the judge does not count
    // against the session.
    auto slot = engines.try_lock_worker();
    if (!slot) return std::nullopt;
    if (auto worker = slot->running()) return worker->desktop_state();
    return std::nullopt;
}

constexpr const char* kLockedWhenDisconnected =
    "the session was locked when it was disconnected; the service does not connect it to the console, a person "
    "logs on to it";

}  // namespace

std::optional<std::string> desktop_status_message(const Engines& engines) {
    std::vector<std::string> parts;
    if (engines.live_view()) parts.emplace_back("A live view shows this app");
    // With a live view and the note "Drained by the server" the result is "A live view shows this
    // app. Drained by the server".
    if (auto note = engines.drain_note()) parts.push_back(std::move(*note));
    if (parts.empty()) return std::nullopt;
    std::string out = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) out += ". " + parts[i];
    return out;
}

std::optional<std::string> cleanup_outcome(const Engines& engines) { return engines.cleanup().outcome(); }

void set_cleanup_outcome(Engines& engines, std::optional<std::string> outcome) {
    // Recorded before judging, because check_desktop_session reads the outcome back; in the other
    // order it would publish a verdict based on the previous cleanup.
    engines.cleanup().record_outcome(std::move(outcome));
    check_desktop_session(engines);
}

void check_desktop_session(Engines& engines) {
    const auto report = worker_report(engines);
    // Returning without publishing keeps the reason that the Engines constructor put in the status
    // message.
    if (engines.desktop_mode().unavailable()) return;
    const auto* user = std::get_if<DesktopMode::User>(&engines.desktop_mode().kind);

    Verdict v;
    // Where the verdict goes next: the usable-session checks, the unusable
    // session's flag handling, or straight to clearing the locked flag.
    enum class Next { usable, unusable, clear } next = Next::usable;
    // Without a configured user no session is looked up: the verdict stays active with no session
    // number, and goes straight to the usable-session checks.
    if (user) {
        auto found = platform::find_user_session(user->name);
        if (!found) {
            v.state = DesktopState::logged_off;
            v.message = fmt::format("{} is not logged on; desktop tests need its session (autologon)", user->name);
            next = Next::unusable;
        } else {
            v.session = found->id;
            switch (found->state) {
                case platform::SessionState::Active:
                    // An unknown lock state counts as unlocked here; the worker's report can still
                    // turn the verdict to locked further down.
                    if (found->locked.value_or(false)) {
                        v.state = DesktopState::locked;
                        v.message = "the session is locked; input does not reach apps";
                    } else {
                        v.state = DesktopState::active;
                    }
                    break;
                case platform::SessionState::Disconnected:
                    v.state = DesktopState::disconnected;
                    v.message =
                        "the session is disconnected (an RDP client left); nothing renders until it is connected "
                        "to the console";
                    break;
                case platform::SessionState::Other:
                    v.state = DesktopState::other;
                    v.message = "the session is other";
                    break;
            }
            // Asked whatever state the session is in. A failed query or a refused administrator
            // replaces the state and message chosen above, so a disconnected session can end up as
            // failed.
            auto admin = platform::query_user_token(found->id);
            if (auto* failure = std::get_if<std::string>(&admin)) {
                v.state = DesktopState::failed;
                v.message = fmt::format("checking whether {} is an administrator: {}", user->name, *failure);
            } else if (std::get<bool>(admin) && !user->allow_admin) {
                v.state = DesktopState::failed;
                v.message = format_desktop_user(user->name);
            } else {
                v.admin = std::get<bool>(admin);
            }
            // Only an active session goes on to the start error, cleanup and worker checks.
            // Locked, disconnected and other go to the flag handling, and failed goes to clearing
            // the flag.
            next = v.state == DesktopState::active   ? Next::usable
                   : v.state == DesktopState::failed ? Next::clear
                                                     : Next::unusable;
        }
    }

    // Fixed before the block below can change next, so it is true only when the session lookup
    // itself found the session unusable. An earlier start error is then dropped and does not fail
    // the first judgement after the session is usable again.
    bool clear_start_error = next == Next::unusable;
    if (next == Next::usable) {
        // The order sets the precedence: a start error hides an unclean cleanup, and either one
        // hides the worker's report.
        std::optional<std::string> start_error = engines.start_error();
        if (start_error) {
            v.state = DesktopState::failed;
            v.message = std::move(start_error);
            next = Next::clear;
        } else if (auto outcome = cleanup_outcome(engines)) {
            v.state = DesktopState::failed;
            v.message = fmt::format("the desktop cleanup left it unclean: {}", *outcome);
            next = Next::clear;
        } else {
            next = Next::clear;
            v.state = DesktopState::active;
            v.message.reset();
            // No report leaves the verdict active. Locked and disconnected move on to the flag
            // handling, while the secure desktop and paused states are published but still clear
            // the locked flag.
            if (report) switch (*report) {
                    case desktop::Usable::locked:
                        v.state = DesktopState::locked;
                        v.message = "the session is locked";
                        next = Next::unusable;
                        break;
                    case desktop::Usable::disconnected:
                        v.state = DesktopState::disconnected;
                        v.message = "the session is disconnected (no client is connected; nothing renders)";
                        next = Next::unusable;
                        break;
                    case desktop::Usable::secure_desktop:
                        v.state = DesktopState::secure_desktop;
                        v.message =
                            "the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)";
                        break;
                    case desktop::Usable::paused:
                        v.state = DesktopState::paused;
                        v.message = "tests are paused on this desktop (its Mendrel tray icon)";
                        break;
                    case desktop::Usable::active: break;
                }
        }
    }

    if (next == Next::unusable) {
        if (clear_start_error) engines.set_start_error(std::nullopt);
        switch (v.state) {
            case DesktopState::locked:
                // The marker is recorded only when the flag changes from unset to set, so repeated
                // judgements of a locked session do not record it again.
                if (!engines.cleanup().exchange_locked(true))
                    record_locked_marker(engines.cleanup(), user ? v.session : std::nullopt);
                break;
            case DesktopState::disconnected:
                // The flag is read but left as it is, so a lock seen before the disconnect is
                // remembered: locked, then disconnected, gives this message instead of the general
                // one.
                if (engines.cleanup().locked()) v.message = kLockedWhenDisconnected;
                break;
            case DesktopState::other: break;
            // Reached by logged_off, which ends any remembered lock. Setting next here works
            // because the clearing step below is a separate if, not an else.
            default: next = Next::clear; break;
        }
    }
    if (next == Next::clear) {
        if (engines.cleanup().exchange_locked(false)) record_locked_marker(engines.cleanup(), std::nullopt);
    }

    engines.publish_verdict(v.session, v.state, std::move(v.message), v.admin);
}

}  // namespace mendrel::agent
