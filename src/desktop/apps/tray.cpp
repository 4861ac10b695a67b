#include "desktop/apps/tray.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/utf16.hpp"
#include "desktop/answers.hpp"
#include "desktop/stderr_line.hpp"
#include "desktop/ui/window_facts.hpp"
#include "platform/fds.hpp"
#include "platform/folder_watch.hpp"
#include "platform/simulated_desktop/description.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

namespace {

// The tray's own switches, read and changed under one lock.
struct Flags {
    bool paused = false;
    bool running = false;     // a run is watched
    bool offer_stop = false;  // the menu offers to stop sharing (a paired desktop)
    uint64_t physical = 0;    // physical input events seen during the watch
};

Locked<Flags>& tray_flags() {
    static Locked<Flags> f;
    return f;
}

bool paused() { return tray_flags().get().paused; }
bool running() { return tray_flags().get().running; }
bool offer_stop() { return tray_flags().get().offer_stop; }

// The tray's status word and the notice shown before it, each behind its
// own lock.
struct TrayTexts {
    TrayTexts() { status.set("idle"); }
    Locked<std::string> status;
    Locked<std::optional<std::string>> notice;
};

TrayTexts& texts() {
    static TrayTexts t;
    return t;
}

// The interruptions of the running watch; none between watches.
Locked<std::optional<std::vector<Interruption>>>& watch() {
    static Locked<std::optional<std::vector<Interruption>>> w;
    return w;
}

// The desktop state last written on standard error.
Locked<std::optional<Usable>>& last_usable() {
    static Locked<std::optional<Usable>> l;
    return l;
}

// The session as the tray sees it: its own copy of the description (taken
// anew when the file changes) and what the session events said since.
struct SessionView {
    std::filesystem::path description;
    uint32_t session = 1;
    pd::Description loaded;
    std::filesystem::file_time_type stamp{};
    uintmax_t size = 0;
    bool has = false;
    std::optional<bool> locked, disconnected, secure;
    uintmax_t events_offset = 0;
    bool started = false;  // by start_tray; before, the environment names the desktop
};

Locked<SessionView>& view() {
    static Locked<SessionView> v;
    return v;
}

std::filesystem::path description_path() {
    return view().with([](SessionView& v) { return v.description; });
}

// The request thread's desktop: only the request thread reads it.
struct Owner {
    pd::Desktop* desktop = nullptr;
    uint64_t injected_base = 0;
};

Owner& owner() {
    static Owner o;
    return o;
}

struct Thread {
    std::thread thread;
    platform::Pipe wake;  // its write end closed: the thread ends
};

Thread& tray_thread() {
    static Thread t;
    return t;
}

int64_t now_ms() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : ms;
}

uintmax_t size_or_zero(const std::filesystem::path& p) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

// The description as of now; called inside the view's lock.
const pd::Description& current_description(SessionView& v) {
    std::error_code ec;
    const auto stamp = std::filesystem::last_write_time(v.description, ec);
    const auto size = size_or_zero(v.description);
    if (!v.has || stamp != v.stamp || size != v.size) {
        try {
            v.loaded = pd::load_description(v.description);
            v.stamp = stamp;
            v.size = size;
            v.has = true;
        } catch (const std::exception&) {
            // a half-written description: keep the last good one
        }
    }
    return v.loaded;
}

std::string_view usable_word(Usable u) {
    switch (u) {
        case Usable::active: return "active";
        case Usable::locked: return "locked";
        case Usable::disconnected: return "disconnected";
        case Usable::secure_desktop: return "secure-desktop";
        case Usable::paused: return "paused";
    }
    return "active";
}

void update_icon() {
    const std::string status = texts().status.get();
    const std::optional<std::string> notice = texts().notice.get();
    const std::filesystem::path description = description_path();
    if (description.empty()) return;
    // What a person sees of the icon: its status, notice and tip.
    std::string text = "status: " + status + "\n";
    if (notice) text += "notice: " + *notice + "\n";
    text += "tip: " + tray_tip() + "\n";
    std::error_code ec;
    const auto dir = std::filesystem::path(description.string() + ".seen");
    std::filesystem::create_directories(dir, ec);
    // The request thread and the tray thread may both write it.
    const auto tmp = dir / fmt::format("tray.txt.{}.tmp", std::hash<std::thread::id>()(std::this_thread::get_id()));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(tmp, dir / "tray.txt", ec);
}

void physical_input(const std::string& device, uint32_t message, uint32_t flags) {
    // The hooks are only in place while a run is watched; the first event
    // of a watch is told.
    const bool first = tray_flags().with([](Flags& f) { return f.running && f.physical++ == 0; });
    if (first) {
        write_stderr_line(fmt::format("desktop watch: physical input ({} message {:#x}, flags {:#x}) while a test runs",
                                      device, message, flags));
        note_interruption(Interrupt::human_input);
    }
}

void handle_event(const json::Json& e) {
    if (auto t = e.find("tray"); t != e.end() && t->is_string()) {
        const std::string word = t->get<std::string>();
        const bool now_paused = paused();
        if ((word == "pause" && !now_paused) || (word == "resume" && now_paused)) choose_tray_command(kMenuPause);
        if (word == "detach") choose_tray_command(kMenuDetach);
        if (word == "stop-sharing") choose_tray_command(kMenuStopSharing);
    }
    if (auto ph = e.find("physical"); ph != e.end()) {
        if (ph->is_boolean() && ph->get<bool>()) physical_input("mouse", 0x200, 0);
        if (ph->is_object()) {
            const std::string device = ph->value("device", std::string("mouse"));
            physical_input(device, ph->value("message", device == "keyboard" ? 0x100u : 0x200u), ph->value("flags", 0u));
        }
    }
    if (auto s = e.find("session"); s != e.end() && s->is_string()) {
        const std::string word = s->get<std::string>();
        view().with([&](SessionView& v) {
            if (word == "lock") v.locked = true;
            if (word == "unlock") v.locked = false;
            if (word == "disconnect") v.disconnected = true;
            if (word == "connect") v.disconnected = false;
        });
        if (word == "lock") note_interruption(Interrupt::locked);
        if (word == "disconnect") note_interruption(Interrupt::disconnected);
        refresh_desktop_state();
    }
    if (auto sd = e.find("secure_desktop"); sd != e.end() && sd->is_boolean()) {
        const bool secure = sd->get<bool>();
        view().with([&](SessionView& v) { v.secure = secure; });
        refresh_desktop_state();
    }
}

void tray_thread_main(int wake_fd) {
    const std::filesystem::path description = description_path();
    const platform::UniqueFd watch = platform::watch_folder_changes(
        description.has_parent_path() ? description.parent_path() : std::filesystem::path("."));
    const int notify = watch.get();
    refresh_desktop_state();
    auto next_tick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - std::chrono::steady_clock::now());
        platform::FdWatch fds[2] = {{wake_fd}, {notify}};
        const auto polled =
            platform::poll_fds(std::span(fds, notify >= 0 ? 2 : 1), int(std::max<int64_t>(0, left.count())));
        const int r = polled.ok() ? polled.value() : -1;
        if (r > 0 && (fds[0].readable || fds[0].hung_up)) break;
        if (r > 0 && notify >= 0 && fds[1].readable) {
            platform::drain_folder_changes(notify);
            pump_tray_events();
        }
        if (std::chrono::steady_clock::now() >= next_tick) {
            pump_tray_events();
            refresh_desktop_state();
            next_tick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
    }
}

}  // namespace

void start_tray(pd::Desktop& desktop, bool paired) {
    tray_flags().with([&](Flags& f) { f.offer_stop = paired; });
    // The hidden tray window: the desktop tools look for its class.
    desktop.announce_class_window("MendrelDesktopWorker");
    owner().desktop = &desktop;
    view().with([&](SessionView& v) {
        v.description = desktop.path();
        v.session = desktop.session();
        v.started = true;
        v.has = false;
        v.locked.reset();
        v.disconnected.reset();
        v.secure.reset();
        // Events written before the worker started are history.
        v.events_offset = size_or_zero(desktop.path().string() + ".events");
    });
    last_usable().set(std::nullopt);
    post_tray_update("idle");
    Thread& t = tray_thread();
    if (t.thread.joinable()) return;
    auto wake = platform::make_cloexec_pipe();
    if (!wake.ok()) return;  // no tray thread: states only on request
    t.wake = std::move(wake).value();
    t.thread = std::thread(tray_thread_main, t.wake.read.get());
}

void stop_tray() {
    Thread& t = tray_thread();
    if (t.thread.joinable()) {
        t.wake.write.reset();
        t.thread.join();
        t.wake.read.reset();
    }
    owner().desktop = nullptr;
    view().with([](SessionView& v) { v.started = false; });
}

void post_tray_update(const std::string& status) {
    texts().status.set(status);
    update_icon();
}

void show_notice(std::optional<std::string> text) {
    texts().notice.set(std::move(text));
    const std::string status = texts().status.get();
    post_tray_update(status);
}

std::string tray_text() {
    const std::string status = texts().status.get();
    const Flags now = tray_flags().get();
    const std::string suffix = now.paused ? " (paused)" : "";
    const std::optional<std::string> notice = texts().notice.get();
    const std::string prefix = notice ? *notice + ". " : "";
    if (now.running)
        return fmt::format("{}A test is running: do not use the mouse or keyboard. Mendrel: {}{}", prefix, status,
                           suffix);
    return fmt::format("{}Mendrel tests: {}{}", prefix, status, suffix);
}

std::string tray_tip() {
    const std::string text = tray_text();
    std::string units = utf16::encode_le(text);
    if (units.size() <= 127 * 2) return text;
    units.resize(127 * 2);
    // A pair cut in half leaves an unpaired surrogate, shown as U+FFFD.
    return utf16::decode_le_lossy(units);
}

std::vector<std::string> tray_menu() {
    const Flags now = tray_flags().get();
    std::vector<std::string> items{tray_text(), "-", std::string(now.paused ? "[x] " : "") + "Pause tests on this desktop",
                                   "Detach safely to console"};
    if (now.offer_stop) items.push_back("Stop sharing this desktop");
    return items;
}

void choose_tray_command(int command) {
    switch (command) {
        case kMenuPause:
            tray_flags().with([](Flags& f) { f.paused = !f.paused; });
            refresh_desktop_state();
            update_icon();
            break;
        case kMenuDetach: write_stderr_line("mendrel-agent: detach safely to console"); break;
        case kMenuStopSharing:
            if (offer_stop()) write_stderr_line("mendrel-agent: stop sharing this desktop");
            break;
        default: break;
    }
}

bool tray_paused() {
    pump_tray_events();  // a choice made before this request counts
    return paused();
}

Usable current_usable() {
    const std::optional<Usable> session = view().with([](SessionView& v) -> std::optional<Usable> {
        if (!v.started) {
            v.description = pd::description_path();
            v.session = pd::own_session();
        }
        const pd::Description& d = current_description(v);
        const pd::SimSession s = pd::session_of(d, v.session);
        if (v.disconnected.value_or(s.state == "disconnected")) return Usable::disconnected;
        if (v.locked.value_or(s.locked)) return Usable::locked;
        std::string input = d.input_desktop;
        std::transform(input.begin(), input.end(), input.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        const bool normal = v.secure ? !*v.secure : input == "default";
        if (!normal) return Usable::secure_desktop;
        return std::nullopt;
    });
    if (session) return *session;
    return paused() ? Usable::paused : Usable::active;
}

void refresh_desktop_state() {
    const Usable now = current_usable();
    last_usable().with([&](std::optional<Usable>& last) {
        if (last == now) return;
        last = now;
        write_stderr_line(std::string("mendrel-agent: desktop ") + std::string(usable_word(now)));
    });
    switch (now) {
        case Usable::locked: note_interruption(Interrupt::locked); break;
        case Usable::disconnected: note_interruption(Interrupt::disconnected); break;
        case Usable::secure_desktop: note_interruption(Interrupt::secure_desktop); break;
        case Usable::paused: note_interruption(Interrupt::paused); break;
        case Usable::active: break;
    }
}

void note_interruption(Interrupt what) {
    if (!running()) return;
    watch().with([&](std::optional<std::vector<Interruption>>& interruptions) {
        if (interruptions) offer_interruption(*interruptions, {what, now_ms()});
    });
}

void pump_tray_events() {
    // One pump at a time, reading and handling together: a request that
    // pumps finds every event written before it handled once it returns.
    static std::mutex pumping;
    std::lock_guard whole(pumping);
    const std::vector<json::Json> events = view().with([](SessionView& v) {
        std::vector<json::Json> read;
        if (!v.started) return read;
        std::ifstream in(v.description.string() + ".events", std::ios::binary);
        if (!in) return read;
        in.seekg(std::streamoff(v.events_offset));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line still being written
            v.events_offset += line.size() + 1;
            try {
                json::Json e = json::parse(line);
                if (e.is_object()) read.push_back(std::move(e));
            } catch (const std::exception&) {
                // unreadable lines are ignored
            }
        }
        return read;
    });
    for (const auto& e : events) handle_event(e);
}

void start_watch() {
    watch().set(std::vector<Interruption>{});
    owner().injected_base = owner().desktop ? owner().desktop->input_records() : 0;
    tray_flags().with([](Flags& f) {
        f.physical = 0;
        f.running = true;
    });
    update_icon();
    pump_tray_events();
    refresh_desktop_state();
}

std::vector<Interruption> end_watch() {
    // What happened up to this request counts, whether or not the tray
    // thread has seen it yet.
    pump_tray_events();
    refresh_desktop_state();
    tray_flags().with([](Flags& f) { f.running = false; });
    update_icon();
    std::vector<Interruption> list = watch().take().value_or(std::vector<Interruption>{});
    const uint64_t now = owner().desktop ? owner().desktop->input_records() : 0;
    const uint64_t injected = now >= owner().injected_base ? now - owner().injected_base : 0;
    owner().injected_base = now;
    const uint64_t physical = tray_flags().with([](Flags& f) { return std::exchange(f.physical, 0); });
    if (injected || physical || !list.empty()) {
        std::string kinds;
        for (const auto& i : list) {
            if (!kinds.empty()) kinds += "; ";
            kinds += interrupt_text(i.what);
        }
        write_stderr_line(fmt::format("desktop watch: {} injected and {} physical input events; {}", injected,
                                      physical, kinds.empty() ? "no interruption" : kinds));
    }
    return list;
}

bool watch_armed() { return running(); }

DesktopNow build_desktop_now(const pd::Desktop& desktop) {
    pump_tray_events();
    DesktopNow now;
    now.usable = current_usable();
    now.session = desktop.session();
    now.user = session_user_name();
    const auto& monitors = desktop.description().monitors;
    const pd::SimMonitor primary = monitors.empty() ? pd::SimMonitor{} : monitors.front();
    now.screen.width = uint32_t(std::max(primary.bounds.width, 0));
    now.screen.height = uint32_t(std::max(primary.bounds.height, 0));
    now.screen.scale = primary.dpi ? (primary.dpi * 100 + 48) / 96 : 100;
    return now;
}

}  // namespace mendrel::desktop
