#pragma once
// The worker's tray (status, notice, the paused flag, the banner and the
// menu) and its input watch, shared by the request thread and the tray
// thread. The tray thread takes the desktop's events as they are written
// (menu choices, physical input, session lock, disconnect and the secure
// desktop) and checks the desktop's usable state every second, writing the
// control lines "mendrel-agent: desktop <state>", "mendrel-agent: detach
// safely to console" and "mendrel-agent: stop sharing this desktop" on the
// worker's standard error.
//
// Tray and session events, JSON lines in "<description>.events":
//   {"tray": "pause"} / {"tray": "resume"}   the menu's pause item (checked or not)
//   {"tray": "detach"}                         "Detach safely to console"
//   {"tray": "stop-sharing"}                   "Stop sharing this desktop" (paired workers only)
//   {"physical": true}                         a person moved the mouse; or
//   {"physical": {"device": "keyboard", "message": 256, "flags": 0}}
//   {"session": "lock"} / "unlock" / "disconnect" / "connect"
//   {"secure_desktop": true} / false           the secure desktop takes / gives back the input

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/worker_records.hpp"
#include "platform/process.hpp"
#include "platform/simulated_desktop/desktop.hpp"

namespace mendrel::desktop {

// Menu command ids.
inline constexpr int kMenuPause = 1001, kMenuStopSharing = 1002, kMenuDetach = 1003;

// The tray and its watch: one per worker process, as the process shows one
// icon, reads one desktop's events file and writes the control lines on
// its one standard error; the request thread and the tray thread both
// reach it through `worker_tray()`. Every part of its state (switches,
// texts, the watch and its interruptions, the session view, the desktop
// state last told, its thread) is behind its one lock, so a check and the
// change it decides are one step.
class Tray {
public:
    Tray();
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Starts the tray thread for the worker's desktop; `paired` offers
    // "Stop sharing this desktop".
    void start(platform::desktop::Desktop& desktop, bool paired);
    // Ends the tray thread (the worker's end).
    void stop();

    void post_update(const std::string& status);
    // The request `notice`: replaces the notice (none clears it).
    void show_notice(std::optional<std::string> text);
    // The banner: "{notice}. " when set, then "A test is running: do not use
    // the mouse or keyboard. Mendrel: {status}" while a run is watched, else
    // "Mendrel tests: {status}", and " (paused)" while paused.
    std::string text();
    // The icon's tip: the banner cut after 127 UTF-16 units.
    std::string tip();
    // The menu as shown: the banner (grayed), a separator ("-"), the pause
    // item ("[x] " in front when checked), "Detach safely to console", and
    // "Stop sharing this desktop" for a paired worker.
    std::vector<std::string> menu();
    // Carries out a menu choice (kMenuPause, kMenuStopSharing, kMenuDetach).
    void choose(int command);
    bool paused();

    // The usable state of the worker's session now.
    Usable current_usable();
    // Announces a changed state on standard error and notes its interruption.
    void refresh_desktop_state();
    // Records an interruption of the watched run (the first of each kind).
    void note_interruption(Interrupt what);
    // Takes the desktop's new tray, input and session events now.
    void pump_events();

    // The watch of one run: from an app's start to `close` or `clean`.
    void start_watch();
    std::vector<Interruption> end_watch();
    bool watch_armed();

    // The answer to `state`.
    DesktopNow desktop_now(const platform::desktop::Desktop& desktop);

    struct State;  // defined beside the methods, read only under mutex_

private:
    void run(const platform::UniqueFd& wake);

    std::mutex mutex_;
    std::unique_ptr<State> state_;  // under mutex_
};

// The worker process's tray.
Tray& worker_tray();

}  // namespace mendrel::desktop
