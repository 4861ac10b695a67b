#include "desktop/apps/tray.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "desktop/worker/window_facts.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

namespace {

std::atomic<bool> g_paired{false};
std::atomic<bool> g_paused{false};
std::atomic<bool> g_watch_armed{false};

struct Tray {
    std::mutex lock;
    pd::SimDesktop* desktop = nullptr;
    std::string status = "idle";
    std::optional<std::string> notice;
    std::vector<Interruption> interruptions;
    int last_usable = 0;
};

Tray& tray() {
    static Tray t;
    return t;
}

void redraw(Tray& t) {
    if (t.desktop) t.desktop->show_tray(t.status, t.notice);
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void start_tray(pd::SimDesktop& desktop, bool paired) {
    g_paired = paired;
    {
        std::lock_guard l(tray().lock);
        tray().desktop = &desktop;
    }
    post_tray_update("idle");
}

void post_tray_update(const std::string& status) {
    Tray& t = tray();
    std::lock_guard l(t.lock);
    t.status = status;
    redraw(t);
}

void show_notice(std::optional<std::string> text) {
    Tray& t = tray();
    std::lock_guard l(t.lock);
    t.notice = std::move(text);
    redraw(t);
}

void start_watch() {
    Tray& t = tray();
    std::lock_guard l(t.lock);
    t.interruptions.clear();
    t.last_usable = t.desktop ? desktop_usable(*t.desktop) : 0;
    g_watch_armed = true;
}

std::vector<Interruption> end_watch() {
    Tray& t = tray();
    std::lock_guard l(t.lock);
    g_watch_armed = false;
    return std::exchange(t.interruptions, {});
}

bool watch_armed() { return g_watch_armed; }
bool tray_paused() { return g_paused; }

void poll_tray_and_watch(pd::SimDesktop& desktop) {
    if (auto choice = desktop.take_tray_choice()) g_paused = *choice;
    const bool physical = desktop.take_physical_input();
    if (!g_watch_armed) return;
    Tray& t = tray();
    std::lock_guard l(t.lock);
    const int usable = desktop_usable(desktop);
    if (usable != t.last_usable && usable != 0) {
        static const Interrupt kinds[] = {Interrupt::locked, Interrupt::locked, Interrupt::disconnected,
                                          Interrupt::secure_desktop, Interrupt::paused};
        offer_interruption(t.interruptions, {kinds[usable], now_ms()});
    }
    t.last_usable = usable;
    if (physical) offer_interruption(t.interruptions, {Interrupt::human_input, now_ms()});
}

void stop_tray() {
    Tray& t = tray();
    std::lock_guard l(t.lock);
    t.desktop = nullptr;
}

int desktop_usable(const pd::SimDesktop& desktop) {
    const auto session = desktop.session_state();
    if (session.state == "disconnected") return 2;
    if (session.locked) return 1;
    if (!desktop.input_desktop_default()) return 3;
    return g_paused ? 4 : 0;
}

DesktopNow build_desktop_now(const pd::SimDesktop& desktop) {
    static const Usable words[] = {Usable::active, Usable::locked, Usable::disconnected, Usable::secure_desktop,
                                   Usable::paused};
    DesktopNow now;
    now.usable = words[desktop_usable(desktop)];
    now.session = desktop.session();
    now.user = session_user_name();
    const auto& monitors = desktop.description().monitors;
    const pd::SimMonitor primary = monitors.empty() ? pd::SimMonitor{} : monitors.front();
    now.screen.width = uint32_t(std::max(primary.bounds.width, 0));
    now.screen.height = uint32_t(std::max(primary.bounds.height, 0));
    now.screen.scale = primary.dpi ? uint32_t(std::lround(primary.dpi * 100.0 / 96.0)) : 100;
    return now;
}

}  // namespace mendrel::desktop
