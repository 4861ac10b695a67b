#pragma once
// The worker's tray status, notice, paused flag and input watch, shared by
// the request thread with the tray (its menu choices arrive as desktop
// events), and the desktop's usable state.

#include <optional>
#include <string>
#include <vector>

#include "desktop/records.hpp"
#include "platform/desktop/sim_desktop.hpp"

namespace mendrel::desktop {

void start_tray(platform::desktop::SimDesktop& desktop, bool paired);
void post_tray_update(const std::string& status);
void show_notice(std::optional<std::string> text);
void start_watch();
std::vector<Interruption> end_watch();
bool watch_armed();
bool tray_paused();
// Takes the tray's and the watch's news from the desktop: a menu choice,
// physical input, and changes of the usable state while the watch is armed.
void poll_tray_and_watch(platform::desktop::SimDesktop& desktop);
// Ends the tray (its window) at the end of the request loop.
void stop_tray();

// 0 active, 1 locked, 2 disconnected, 3 secure desktop, 4 paused.
int desktop_usable(const platform::desktop::SimDesktop& desktop);
DesktopNow build_desktop_now(const platform::desktop::SimDesktop& desktop);

}  // namespace mendrel::desktop
