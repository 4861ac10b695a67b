#include "desktop/apps/tray.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/utf16.hpp"
#include "desktop/answer_words.hpp"
#include "desktop/stderr_line.hpp"
#include "desktop/ui/window_facts.hpp"
#include "platform/fds.hpp"
#include "platform/folder_watch.hpp"
#include "platform/fs.hpp"
#include "platform/fs_owned.hpp"
#include "platform/simulated_desktop/description.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

// The session as the tray sees it: its own copy of the description (taken
// anew when the file changes) and what the session events said since.
struct SessionView {
    platform::Path description;
    uint32_t session = 1;
    pd::Description loaded;
    platform::FileTime stamp{};
    uintmax_t size = 0;
    bool has = false;
    std::optional<bool> locked, disconnected, secure;
    uintmax_t events_offset = 0;
    bool started = false;  // by start; before, the environment names the desktop
};

struct Tray::State {
    bool paused = false;
    bool offer_stop = false;  // the menu offers to stop sharing (a paired desktop)
    std::string status = "idle";
    std::optional<std::string> notice;
    // The interruptions of the watched run; none while no run is watched.
    std::optional<std::vector<Interruption>> watch;
    uint64_t physical = 0;  // physical input events seen during the watch
    // The desktop state last written on standard error.
    std::optional<Usable> last_usable;
    SessionView view;
    // The request thread's desktop, for the injected input of a watch.
    pd::Desktop* desktop = nullptr;
    uint64_t injected_base = 0;
    std::thread thread;
    platform::Pipe wake;  // its write end closed: the thread ends
};

namespace {

using State = Tray::State;

int64_t now_ms() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : ms;
}

uintmax_t size_or_zero(const platform::Path& p) {
    const auto n = platform::file_size_of(p);
    return n.ok() ? n.value() : 0;
}

// The description as of now.
const pd::Description& current_description(SessionView& v) {
    const auto modified = platform::modified_at(v.description);
    const platform::FileTime stamp = modified.ok() ? modified.value() : platform::FileTime::min();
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

// What follows works on the state with the tray's lock held.

std::string text_of(const State& s) {
    const std::string suffix = s.paused ? " (paused)" : "";
    const std::string prefix = s.notice ? *s.notice + ". " : "";
    if (s.watch)
        return fmt::format("{}A test is running: do not use the mouse or keyboard. Mendrel: {}{}", prefix, s.status,
                           suffix);
    return fmt::format("{}Mendrel tests: {}{}", prefix, s.status, suffix);
}

std::string tip_of(const State& s) {
    const std::string text = text_of(s);
    std::string units = utf16::encode_le(text);
    if (units.size() <= 127 * 2) return text;
    units.resize(127 * 2);
    // A pair cut in half leaves an unpaired surrogate, shown as U+FFFD.
    return utf16::decode_le_lossy(units);
}

void update_icon(const State& s) {
    const platform::Path& description = s.view.description;
    if (description.empty()) return;
    // What a person sees of the icon: its status, notice and tip.
    std::string text = "status: " + s.status + "\n";
    if (s.notice) text += "notice: " + *s.notice + "\n";
    text += "tip: " + tip_of(s) + "\n";
    // Beside the description, never through a link on the way; each
    // thread writes a temporary file of its own, renamed over the last.
    auto folder =
        platform::OwnedFolder::open(description.has_parent_path() ? description.parent_path() : platform::Path("."));
    if (!folder.ok()) return;
    const std::string seen = description.filename().string() + ".seen/";
    const std::string tmp =
        seen + fmt::format("tray.txt.{}.tmp", std::hash<std::thread::id>()(std::this_thread::get_id()));
    if (folder.value().write(tmp, text).ok()) folder.value().move(tmp, seen + "tray.txt");
}

void note(State& s, Interrupt what) {
    if (s.watch) offer_interruption(*s.watch, {what, now_ms()});
}

Usable usable_of(State& s) {
    SessionView& v = s.view;
    if (!v.started) {
        v.description = pd::description_path();
        v.session = pd::own_session();
    }
    const pd::Description& d = current_description(v);
    const pd::SimSession session = pd::session_of(d, v.session);
    if (v.disconnected.value_or(session.state == "disconnected")) return Usable::disconnected;
    if (v.locked.value_or(session.locked)) return Usable::locked;
    std::string input = d.input_desktop;
    std::transform(input.begin(), input.end(), input.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const bool normal = v.secure ? !*v.secure : input == "default";
    if (!normal) return Usable::secure_desktop;
    return s.paused ? Usable::paused : Usable::active;
}

void refresh(State& s) {
    const Usable now = usable_of(s);
    if (s.last_usable != now) {
        s.last_usable = now;
        write_stderr_line(std::string("mendrel-agent: desktop ") + std::string(usable_word(now)));
    }
    switch (now) {
        case Usable::locked: note(s, Interrupt::locked); break;
        case Usable::disconnected: note(s, Interrupt::disconnected); break;
        case Usable::secure_desktop: note(s, Interrupt::secure_desktop); break;
        case Usable::paused: note(s, Interrupt::paused); break;
        case Usable::active: break;
    }
}

void choose_command(State& s, int command) {
    switch (command) {
        case kMenuPause:
            s.paused = !s.paused;
            refresh(s);
            update_icon(s);
            break;
        case kMenuDetach: write_stderr_line("mendrel-agent: detach safely to console"); break;
        case kMenuStopSharing:
            if (s.offer_stop) write_stderr_line("mendrel-agent: stop sharing this desktop");
            break;
        default: break;
    }
}

void physical_input(State& s, const std::string& device, uint32_t message, uint32_t flags) {
    // The hooks are only in place while a run is watched; the first event
    // of a watch is told.
    if (!s.watch || s.physical++ != 0) return;
    write_stderr_line(fmt::format("desktop watch: physical input ({} message {:#x}, flags {:#x}) while a test runs",
                                  device, message, flags));
    note(s, Interrupt::human_input);
}

void handle_event(State& s, const json::Json& e) {
    if (auto t = e.find("tray"); t != e.end() && t->is_string()) {
        const std::string word = t->get<std::string>();
        if ((word == "pause" && !s.paused) || (word == "resume" && s.paused)) choose_command(s, kMenuPause);
        if (word == "detach") choose_command(s, kMenuDetach);
        if (word == "stop-sharing") choose_command(s, kMenuStopSharing);
    }
    if (auto ph = e.find("physical"); ph != e.end()) {
        if (ph->is_boolean() && ph->get<bool>()) physical_input(s, "mouse", 0x200, 0);
        if (ph->is_object()) {
            const std::string device = ph->value("device", std::string("mouse"));
            physical_input(s, device, ph->value("message", device == "keyboard" ? 0x100u : 0x200u),
                           ph->value("flags", 0u));
        }
    }
    if (auto se = e.find("session"); se != e.end() && se->is_string()) {
        const std::string word = se->get<std::string>();
        SessionView& v = s.view;
        if (word == "lock") v.locked = true;
        if (word == "unlock") v.locked = false;
        if (word == "disconnect") v.disconnected = true;
        if (word == "connect") v.disconnected = false;
        if (word == "lock") note(s, Interrupt::locked);
        if (word == "disconnect") note(s, Interrupt::disconnected);
        refresh(s);
    }
    if (auto sd = e.find("secure_desktop"); sd != e.end() && sd->is_boolean()) {
        s.view.secure = sd->get<bool>();
        refresh(s);
    }
}

// Reads and handles together under the lock: a request that pumps finds
// every event written before it handled once it returns.
void pump(State& s) {
    SessionView& v = s.view;
    if (!v.started) return;
    std::vector<json::Json> events;
    {
        const auto written = platform::read_file_from(v.description.string() + ".events", v.events_offset);
        if (!written.ok()) return;
        const std::string& rest = written.value();
        // Whole lines only: one without its line feed is still being written.
        for (size_t start = 0, lf; (lf = rest.find('\n', start)) != std::string::npos; start = lf + 1) {
            const std::string line = rest.substr(start, lf - start);
            v.events_offset += line.size() + 1;
            try {
                json::Json e = json::parse(line);
                if (e.is_object()) events.push_back(std::move(e));
            } catch (const std::exception&) {
                // unreadable lines are ignored
            }
        }
    }
    for (const auto& e : events) handle_event(s, e);
}

}  // namespace

Tray::Tray() : state_(std::make_unique<State>()) {}

Tray::~Tray() { stop(); }

void Tray::run(const platform::UniqueFd& wake) {
    const platform::Path description = [&] {
        std::lock_guard lock(mutex_);
        return state_->view.description;
    }();
    const platform::UniqueFd watch = platform::watch_folder_changes(
        description.has_parent_path() ? description.parent_path() : platform::Path("."));
    refresh_desktop_state();
    auto next_tick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - std::chrono::steady_clock::now());
        platform::FdWatch fds[2] = {platform::watch_of(wake), platform::watch_of(watch)};
        const auto polled =
            platform::poll_fds(std::span(fds, watch ? 2 : 1), int(std::max<int64_t>(0, left.count())));
        const int r = polled.ok() ? polled.value() : -1;
        if (r > 0 && (fds[0].readable || fds[0].hung_up)) break;
        if (r > 0 && watch && fds[1].readable) {
            platform::drain_folder_changes(watch);
            pump_events();
        }
        if (std::chrono::steady_clock::now() >= next_tick) {
            {
                std::lock_guard lock(mutex_);
                pump(*state_);
                refresh(*state_);
            }
            next_tick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
    }
}

void Tray::start(pd::Desktop& desktop, bool paired) {
    // The hidden tray window: the desktop tools look for its class.
    desktop.announce_class_window("MendrelDesktopWorker");
    std::lock_guard lock(mutex_);
    State& s = *state_;
    s.offer_stop = paired;
    s.desktop = &desktop;
    SessionView& v = s.view;
    v.description = desktop.path();
    v.session = desktop.session();
    v.started = true;
    v.has = false;
    v.locked.reset();
    v.disconnected.reset();
    v.secure.reset();
    // Events written before the worker started are history.
    v.events_offset = size_or_zero(desktop.path().string() + ".events");
    s.last_usable.reset();
    s.status = "idle";
    update_icon(s);
    if (s.thread.joinable()) return;
    auto wake = platform::make_cloexec_pipe();
    if (!wake.ok()) return;  // no tray thread: states only on request
    s.wake = std::move(wake).value();
    // The thread owns the read end: it ends once the write end is closed.
    s.thread = std::thread([this, wake_read = std::move(s.wake.read)] { run(wake_read); });
}

void Tray::stop() {
    std::thread thread;
    platform::Pipe wake;
    {
        std::lock_guard lock(mutex_);
        thread = std::move(state_->thread);
        wake = std::move(state_->wake);
        state_->desktop = nullptr;
        state_->view.started = false;
    }
    // The thread takes the lock between its waits: joined without it.
    if (thread.joinable()) {
        wake.write.reset();
        thread.join();
    }
}

void Tray::post_update(const std::string& status) {
    std::lock_guard lock(mutex_);
    state_->status = status;
    update_icon(*state_);
}

void Tray::show_notice(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    state_->notice = std::move(text);
    update_icon(*state_);
}

std::string Tray::text() {
    std::lock_guard lock(mutex_);
    return text_of(*state_);
}

std::string Tray::tip() {
    std::lock_guard lock(mutex_);
    return tip_of(*state_);
}

std::vector<std::string> Tray::menu() {
    std::lock_guard lock(mutex_);
    const State& s = *state_;
    std::vector<std::string> items{text_of(s), "-", std::string(s.paused ? "[x] " : "") + "Pause tests on this desktop",
                                   "Detach safely to console"};
    if (s.offer_stop) items.push_back("Stop sharing this desktop");
    return items;
}

void Tray::choose(int command) {
    std::lock_guard lock(mutex_);
    choose_command(*state_, command);
}

bool Tray::paused() {
    std::lock_guard lock(mutex_);
    pump(*state_);  // a choice made before this request counts
    return state_->paused;
}

Usable Tray::current_usable() {
    std::lock_guard lock(mutex_);
    return usable_of(*state_);
}

void Tray::refresh_desktop_state() {
    std::lock_guard lock(mutex_);
    refresh(*state_);
}

void Tray::note_interruption(Interrupt what) {
    std::lock_guard lock(mutex_);
    note(*state_, what);
}

void Tray::pump_events() {
    std::lock_guard lock(mutex_);
    pump(*state_);
}

void Tray::start_watch() {
    std::lock_guard lock(mutex_);
    State& s = *state_;
    s.watch.emplace();
    s.injected_base = s.desktop ? s.desktop->input_records() : 0;
    s.physical = 0;
    update_icon(s);
    pump(s);
    refresh(s);
}

std::vector<Interruption> Tray::end_watch() {
    std::lock_guard lock(mutex_);
    State& s = *state_;
    // What happened up to this request counts, whether or not the tray
    // thread has seen it yet.
    pump(s);
    refresh(s);
    std::vector<Interruption> list = std::exchange(s.watch, std::nullopt).value_or(std::vector<Interruption>{});
    update_icon(s);
    const uint64_t now = s.desktop ? s.desktop->input_records() : 0;
    const uint64_t injected = now >= s.injected_base ? now - s.injected_base : 0;
    s.injected_base = now;
    const uint64_t physical = std::exchange(s.physical, 0);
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

bool Tray::watch_armed() {
    std::lock_guard lock(mutex_);
    return state_->watch.has_value();
}

DesktopNow Tray::desktop_now(const pd::Desktop& desktop) {
    DesktopNow now;
    {
        std::lock_guard lock(mutex_);
        pump(*state_);
        now.usable = usable_of(*state_);
    }
    now.session = desktop.session();
    now.user = session_user_name();
    const auto& monitors = desktop.description().monitors;
    const pd::SimMonitor primary = monitors.empty() ? pd::SimMonitor{} : monitors.front();
    now.screen.width = uint32_t(std::max(primary.bounds.width, 0));
    now.screen.height = uint32_t(std::max(primary.bounds.height, 0));
    now.screen.scale = primary.dpi ? (primary.dpi * 100 + 48) / 96 : 100;
    return now;
}

Tray& worker_tray() {
    static Tray tray;
    return tray;
}

}  // namespace mendrel::desktop
