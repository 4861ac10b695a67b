/*
 * Runs a desktop from a description file: it starts real processes, gives them the windows
 * described for their programs, and applies input records to the controls of those windows.
 * refresh() takes in what changed outside, namely the description, ended processes, processes of
 * the session and new event lines; the other methods work on the state it left. windows_ is
 * ordered front to back with topmost windows first, and hit tests and the choice of foreground
 * depend on that order. Controls are named by a window handle and a path of child indexes, looked
 * up anew at each use. Logs and markers for other processes go into folders beside the
 * description.
 */
#include "platform/env_names.hpp"
#include "platform/simulated_desktop/sim_desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/fs.hpp"
#include "platform/fs_owned.hpp"
#include "platform/os_error.hpp"
#include "platform/executable_path.hpp"
#include "platform/simulated/processes.hpp"

namespace mendrel::platform::desktop {

namespace {

// Each index picks a child one level further down. An index out of range gives null, and so does
// an empty path, which stands for the window itself.
const SimControl* walk(const std::vector<SimControl>& list, const std::vector<uint32_t>& path) {
    const std::vector<SimControl>* level = &list;
    const SimControl* found = nullptr;
    for (uint32_t i : path) {
        if (i >= level->size()) return nullptr;
        found = &(*level)[i];
        level = &found->children;
    }
    return found;
}

// Visits parents before children and overwrites `best` at each hit, so a child wins over its
// parent and a later sibling over an earlier one. Children are searched even where the parent's
// box misses the point, and all bounds are relative to the window, not to the parent. `path` is a
// working stack, back to its old length on return.
void deepest_at(const std::vector<SimControl>& list, int32_t x, int32_t y, std::vector<uint32_t>& path,
                std::optional<std::vector<uint32_t>>& best) {
    for (uint32_t i = 0; i < list.size(); ++i) {
        const SimControl& c = list[i];
        // Skips the whole subtree, not just this control.
        if (c.offscreen || c.virtualized) continue;
        path.push_back(i);
        if (c.bounds.contains(x, y)) best = path;
        // A dropdown's items lie outside its box, and show only while it
        // is open.
        const bool closed_dropdown = c.role == "combobox" && c.expanded && !*c.expanded;
        if (!closed_dropdown) deepest_at(c.children, x, y, path, best);
        path.pop_back();
    }
}

// A file that is not there counts as empty, so an event log created later is read from its first
// byte.
uintmax_t file_size_or_zero(const std::filesystem::path& p) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

}  // namespace

// A description that cannot be loaded stops construction, with the path put in front of the
// message.
SimDesktop::SimDesktop(std::filesystem::path path) : path_(std::move(path)), session_(own_session()) {
    try {
        description_ = load_description(path_);
    } catch (const Error& e) {
        throw Error(path_.string() + ": " + e.display());
    }
    // Working copies: events and input change input_, while description_ keeps what the file said.
    sap_ = description_.sap;
    input_ = description_.input;
    std::error_code ec;
    stamp_ = std::filesystem::last_write_time(path_, ec);
    size_ = file_size_or_zero(path_);
    // Events written before the worker started are history.
    events_offset_ = file_size_or_zero(path_.string() + ".events");
}

SimDesktop::~SimDesktop() = default;

bool SimDesktop::input_desktop_default() const {
    std::string name = description_.input_desktop;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name == "default";
}

// The description comes first because the later steps look programs up in it. Dead programs are
// dropped before events are read, so that a window event does not give windows to a process that
// has ended.
void SimDesktop::refresh() {
    std::error_code ec;
    const auto stamp = std::filesystem::last_write_time(path_, ec);
    // Compared along with the time, since two writes close together can carry the same time stamp.
    const auto size = file_size_or_zero(path_);
    if (ec) {
        // Replaced only while a described desktop is held. The stamp and size are cleared so that
        // a file which comes back is seen as changed.
        if (description_.described) {
            description_ = load_description(path_);  // gone: the empty desktop
            sap_ = description_.sap;
            input_ = description_.input;
            stamp_ = {};
            size_ = 0;
        }
    } else if (stamp != stamp_ || size != size_) {
        try {
            description_ = load_description(path_);
            sap_ = description_.sap;
            input_ = description_.input;
            // Taken over only after a successful load, so a file that failed to parse is tried
            // again at the next refresh.
            stamp_ = stamp;
            size_ = size;
        } catch (const Error&) {
            // a half-written description: keep the last good one
        }
    }
    drop_dead();
    if (follow_session_) follow_session();
    read_events();
}

// Gives windows to processes of the session that this object did not start but whose executable is
// described. followed_ holds the pids seen by the last call; comparing it with the present list
// shows which are new and which have gone.
void SimDesktop::follow_session() {
    // A process shows its executable's resolved path; the description may
    // name it through a link (/bin/sleep for /usr/bin/sleep).
    std::map<std::string, std::string> described;
    for (const auto& [program, spec] : description_.programs) {
        // Both spellings lead to the name used in the description, which add_windows() needs as
        // its key.
        described.emplace(program, program);
        described.emplace(resolved_executable(program), program);
    }
    std::vector<pid_t> running;
    for (const auto& p : list_session_processes(session_)) {
        if (!p.path) continue;
        const auto it = described.find(*p.path);
        if (it == described.end()) continue;
        const pid_t pid = pid_t(p.pid);
        // Programs started here got their windows from start_program(); following them too would
        // add a second set.
        if (program_of(pid)) continue;
        running.push_back(pid);
        if (std::find(followed_.begin(), followed_.end(), pid) == followed_.end())
            add_windows(pid, it->second, true, std::nullopt);
    }
    for (pid_t gone : followed_)
        if (std::find(running.begin(), running.end(), gone) == running.end())
            std::erase_if(windows_, [&](const SimWindow& w) { return w.pid == gone; });
    followed_ = std::move(running);
    // Windows may have been erased just above, so references to them must not outlive this call.
    if (focus_ && !window(focus_->window)) focus_.reset();
    if (foreground_ && !window(*foreground_)) foreground_.reset();
}

void SimDesktop::drop_dead() {
    for (auto it = programs_.begin(); it != programs_.end();) {
        // The exit is read before the Program is erased, because afterwards there is no process
        // handle left to ask; program_end() then answers from ended_.
        if (!process_running((*it)->process)) {
            const pid_t pid = (*it)->process.pid();
            // How it ended stays known after it is gone (the last few).
            if (auto end = peek_exit((*it)->process)) {
                // The oldest end is at the front and makes room once kEndsKept are held.
                if (ended_.size() >= kEndsKept) ended_.erase(ended_.begin());
                ended_.emplace_back(pid, *end);
            }
            std::erase_if(windows_, [&](const SimWindow& w) { return w.pid == pid; });
            it = programs_.erase(it);
        } else {
            ++it;
        }
    }
    if (focus_ && !window(focus_->window)) focus_.reset();
}

// Reads on from where the last call stopped. One line may carry several keys, and each is taken on
// its own if it has the expected type.
void SimDesktop::read_events() {
    const std::string events = path_.string() + ".events";
    std::ifstream in(events, std::ios::binary);
    if (!in) return;
    in.seekg(std::streamoff(events_offset_));
    std::string line;
    while (std::getline(in, line)) {
        // getline() reaches the end of the file only when the last line has no newline yet. The
        // offset stays before that line, so the next call reads it whole.
        if (in.eof()) break;  // a line still being written
        // Counts the newline as well: a line of 20 bytes moves the offset by 21. Moved before
        // parsing, so that an unreadable line is not met again.
        events_offset_ += line.size() + 1;
        try {
            const json::Json e = json::parse(line);
            if (!e.is_object()) continue;
            if (auto cb = e.find("clipboard"); cb != e.end() && cb->is_boolean()) input_.clipboard = cb->get<bool>();
            if (auto k = e.find("keys_down"); k != e.end() && k->is_array()) {
                // The list replaces the held keys instead of adding to them; an empty list
                // releases all of them.
                std::vector<uint32_t> keys;
                for (const auto& v : *k)
                    if (v.is_number_unsigned()) keys.push_back(v.get<uint32_t>());
                input_.held = std::move(keys);
            }
            if (auto c = e.find("cursor"); c != e.end() && c->is_object())
                cursor_ = {c->value("x", 0), c->value("y", 0)};
            if (auto w = e.find("window"); w != e.end() && w->is_object()) {
                const std::string program = w->value("program", std::string());
                // Without a title, every described window of the program is added, hidden ones
                // included; with one, only those bearing that title.
                const std::optional<std::string> title =
                    w->contains("title") ? std::optional(w->value("title", std::string())) : std::nullopt;
                // Applies to each running instance started here, not to followed processes.
                for (const auto& p : programs_)
                    if (p->path == program) add_windows(p->process.pid(), program, false, title);
            }
        } catch (const std::exception&) {
            // unreadable lines are ignored
        }
    }
}

// Makes new windows from a program's described ones and puts them in front. `only_shown` leaves
// out windows described as hidden; `title`, when given, picks by title. A program that is not
// described gets none.
void SimDesktop::add_windows(pid_t pid, const std::string& program, bool only_shown,
                             const std::optional<std::string>& title) {
    auto it = description_.programs.find(program);
    if (it == description_.programs.end()) return;
    std::vector<SimWindow> added;
    for (const auto& spec : it->second.windows) {
        if (only_shown && !spec.shown) continue;
        if (title && spec.title != *title) continue;
        // The window holds its own copy of the spec, so clicks and typing change this window
        // alone, and a reloaded description leaves open windows as they are.
        added.push_back({next_handle_, pid, program, spec});
        next_handle_ += 0x10;
    }
    // The newest window comes to the front; within a program the first
    // described window ends up in front.
    if (!added.empty()) foreground_ = added.front().handle;
    // Topmost windows go to the very front, the others in front of every
    // window that is not topmost.
    std::vector<SimWindow> topmost;
    for (auto& w : added)
        if (w.spec.topmost) topmost.push_back(w);
    std::erase_if(added, [](const SimWindow& w) { return w.spec.topmost; });
    // Example: with T1, N1 open and N2, T2 added (T topmost), `at` is 1, so N2 goes in behind T1,
    // and then T2 goes to the very front: T2, T1, N2, N1. The ordinary ones go in first because
    // `at` would be off once the topmost ones are in.
    size_t at = 0;
    while (at < windows_.size() && windows_[at].spec.topmost) ++at;
    windows_.insert(windows_.begin() + long(at), added.begin(), added.end());
    windows_.insert(windows_.begin(), topmost.begin(), topmost.end());
}

// Forks and executes the program, and throws if the folder cannot be entered or the program cannot
// be executed. Control comes back once the exec is known to have worked or failed.
pid_t SimDesktop::start_program(const std::string& program, const std::vector<std::string>& args,
                                const std::optional<std::string>& working_dir) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The child reports a failure by writing its errno here. This needs a write end that closes on
    // exec: a successful exec then shows as end of file, with zero bytes read.
    Pipe fail = make_pipe();
    const pid_t pid = ::fork();
    if (pid < 0) throw Error(std::string("fork: ") + std::strerror(errno));
    // The child moves itself to its own process group, and the parent does the same for it below,
    // so the group exists whichever of them runs first.
    if (pid == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // A failed chdir is reported the same way as a failed exec, so the caller gets the same
        // kind of error for both.
        if (working_dir && ::chdir(working_dir->c_str()) != 0) {
            const int err = errno;
            (void)!::write(fail.write.get(), &err, sizeof err);
            ::_exit(127);
        }
        ::setenv(env_names::kSimSession, std::to_string(session_).c_str(), 1);
        // Points into the strings of argv, which must stay alive until execv(), and ends with the
        // null pointer that execv() needs.
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execv(program.c_str(), cargv.data());
        const int err = errno;
        (void)!::write(fail.write.get(), &err, sizeof err);
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    // The parent must drop its own write end first, or the read below would never see the end of
    // the pipe.
    fail.write.reset();
    int err = 0;
    const ssize_t n = ::read(fail.read.get(), &err, sizeof err);
    // A full errno arrived, so the program never ran; the child is reaped before throwing, so that
    // no zombie stays behind.
    if (n == sizeof err) {
        ::waitpid(pid, nullptr, 0);
        throw os_error(err);
    }
    auto p = std::make_unique<Program>();
    p->path = program;
    // A pidfd keeps naming this very process even if its number is used again later.
    p->process = ChildProcess(pid, UniqueFd(int(::syscall(SYS_pidfd_open, pid, 0))));
    programs_.push_back(std::move(p));
    add_windows(pid, program, true, std::nullopt);
    return pid;
}

// Knows only programs started here; a followed process gives false.
bool SimDesktop::running(pid_t pid) const {
    for (const auto& p : programs_)
        if (p->process.pid() == pid) return process_running(p->process);
    return false;
}

std::optional<ProcessEnd> SimDesktop::program_end(pid_t pid) const {
    for (const auto& p : programs_)
        if (p->process.pid() == pid) return peek_exit(p->process);
    // Searched from the newest, as the system may have used the same pid twice.
    for (auto it = ended_.rbegin(); it != ended_.rend(); ++it)
        if (it->first == pid) return it->second;
    return std::nullopt;
}

// Terminates a program started here and removes its windows. For a followed process only the
// windows go: its pid stays in followed_, so the next refresh does not bring them back.
void SimDesktop::end_program(pid_t pid) {
    for (auto it = programs_.begin(); it != programs_.end(); ++it) {
        if ((*it)->process.pid() != pid) continue;
        (*it)->process.terminate();
        programs_.erase(it);
        break;
    }
    std::erase_if(windows_, [&](const SimWindow& w) { return w.pid == pid; });
    if (focus_ && !window(focus_->window)) focus_.reset();
}

// Null also for followed processes, which is how follow_session() tells the two kinds apart. The
// pointer lasts as long as the program's entry.
const std::string* SimDesktop::program_of(pid_t pid) const {
    for (const auto& p : programs_)
        if (p->process.pid() == pid) return &p->path;
    return nullptr;
}

// Front to back. The pointers lead into windows_, so adding, raising or closing a window makes
// them stale.
std::vector<const SimWindow*> SimDesktop::windows() const {
    std::vector<const SimWindow*> out;
    for (const auto& w : windows_) out.push_back(&w);
    return out;
}

const SimWindow* SimDesktop::window(WindowHandle handle) const {
    for (const auto& w : windows_)
        if (w.handle == handle) return &w;
    return nullptr;
}

SimWindow* SimDesktop::window(WindowHandle handle) {
    for (auto& w : windows_)
        if (w.handle == handle) return &w;
    return nullptr;
}

void SimDesktop::close_window(WindowHandle handle) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const SimWindow& w) { return w.handle == handle; });
    if (it == windows_.end() || it->spec.ignores_close) return;
    // Copied because the erase below destroys the window it is read from.
    const pid_t pid = it->pid;
    windows_.erase(it);
    if (focus_ && focus_->window == handle) focus_.reset();
    // Closing the last window of a process ends the process too, even if others of its described
    // windows were never opened.
    const bool last = std::none_of(windows_.begin(), windows_.end(), [&](const SimWindow& w) { return w.pid == pid; });
    if (last) end_program(pid);
}

// Restores a minimized window and moves it as far forward as its kind allows.
void SimDesktop::raise(WindowHandle handle) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const SimWindow& w) { return w.handle == handle; });
    if (it == windows_.end()) return;
    it->spec.minimized = false;
    const auto front_now = foreground();
    const SimWindow* holder = front_now ? window(*front_now) : nullptr;
    // A holder that keeps the foreground stays the foreground window, although the raised one
    // still moves ahead in the order.
    if (!holder || holder->handle == handle || !holder->spec.keeps_foreground) foreground_ = handle;
    // Topmost windows stay in front of the others.
    auto front = windows_.begin();
    if (!it->spec.topmost)
        while (front != it && front->spec.topmost) ++front;
    // Moves the window to `front` and shifts those between back by one, their order kept: raising
    // C in A B C D gives C A B D. Nothing happens when it is already there.
    if (front < it) std::rotate(front, it, it + 1);
}

// The recorded window counts only while it exists and is not minimized; otherwise the frontmost
// window that is not minimized stands in.
std::optional<WindowHandle> SimDesktop::foreground() const {
    if (foreground_)
        if (const SimWindow* w = window(*foreground_); w && !w->spec.minimized) return foreground_;
    for (const auto& w : windows_)
        if (!w.spec.minimized) return w.handle;
    return std::nullopt;
}

const SimControl* SimDesktop::control(const ControlRef& ref) const {
    const SimWindow* w = window(ref.window);
    return w ? walk(w->spec.controls, ref.path) : nullptr;
}

SimControl* SimDesktop::control(const ControlRef& ref) {
    // Shares the const lookup; the cast is allowed because this overload runs on an object that is
    // not const.
    return const_cast<SimControl*>(std::as_const(*this).control(ref));
}

std::optional<SimRect> SimDesktop::control_rect(const ControlRef& ref) const {
    const SimWindow* w = window(ref.window);
    const SimControl* c = control(ref);
    if (!w || !c) return std::nullopt;
    SimRect r = c->bounds;
    // Bounds are kept relative to the window, so moving a window needs no change to its controls.
    r.x += w->spec.bounds.x;
    r.y += w->spec.bounds.y;
    // The shift is 1 to 7 pixels and changes with each send_input() call: after 9 calls it is 9 %
    // 7 + 1 = 3. control_at() still tests the unshifted bounds.
    if (description_.faults.moving && c->name == *description_.faults.moving) r.x += int32_t(input_calls_ % 7) + 1;
    return r;
}

// The first hit is the one in front, by the order of windows_.
std::optional<WindowHandle> SimDesktop::window_at(int32_t x, int32_t y) const {
    for (const auto& w : windows_)
        if (!w.spec.minimized && w.spec.bounds.contains(x, y)) return w.handle;
    return std::nullopt;
}

std::optional<ControlRef> SimDesktop::control_at(int32_t x, int32_t y) const {
    auto handle = window_at(x, y);
    if (!handle) return std::nullopt;
    const SimWindow* w = window(*handle);
    std::vector<uint32_t> path;
    std::optional<std::vector<uint32_t>> best;
    deepest_at(w->spec.controls, x - w->spec.bounds.x, y - w->spec.bounds.y, path, best);
    // The point is in the window but on no control: the empty path means the window itself.
    if (!best) return ControlRef{*handle, {}};
    return ControlRef{*handle, *best};
}

void SimDesktop::focus(const ControlRef& ref) { focus_ = ref; }

void SimDesktop::invoke(const ControlRef& ref) {
    SimControl* c = control(ref);
    if (!c) return;
    // Copied, since `c` lies inside windows_, which adding a window rearranges; the steps after
    // that need only the copy.
    const SimEffect effect = c->effect;
    if (effect.set_name) c->name = *effect.set_name;
    if (c->expanded) c->expanded = !*c->expanded;
    // Lets an item or button inside a drop-down open or close it: climbs from the parent up to the
    // nearest combobox with an expanded state and flips that one only.
    if (effect.toggle_dropdown)
        for (ControlRef up = ref; !up.path.empty();) {
            up.path.pop_back();
            SimControl* box = up.path.empty() ? nullptr : control(up);
            if (box && box->role == "combobox" && box->expanded) {
                box->expanded = !*box->expanded;
                break;
            }
        }
    if (effect.open_window) {
        // Opens by title, so it can bring up a window described as hidden; it belongs to the same
        // process as this one.
        if (const SimWindow* w = window(ref.window)) add_windows(w->pid, w->program, false, effect.open_window);
    }
    // Comes last, because it can destroy the control and even end the program.
    if (effect.close_window) close_window(ref.window);
}

Capture SimDesktop::capture(const SimRect& area) const { return painter_.capture(screen(), windows_, area); }

void SimDesktop::note_input(std::string line) {
    // The journal keeps the latest 1024 lines and loses the oldest.
    if (journal_.size() == 1024) journal_.pop_front();
    journal_.push_back(std::move(line));
}

void SimDesktop::set_cursor(int32_t x, int32_t y) {
    cursor_ = {x, y};
    note_input("cursor " + std::to_string(x) + " " + std::to_string(y));
}

void SimDesktop::pause(std::chrono::milliseconds ms) {
    note_input("pause " + std::to_string(ms.count()));
    std::this_thread::sleep_for(ms);
}

std::pair<int32_t, int32_t> SimDesktop::moved_cursor(const InputRecord& r) const {
    // Relative moves add to the present position and are not held within the screen.
    if (!(r.flags & MOUSEEVENTF_ABSOLUTE)) return {cursor_.first + r.x, cursor_.second + r.y};
    // The pixel nearest the normalised point (the primary screen is the
    // whole virtual desktop here, with or without the virtual-desk flag).
    const SimRect s = screen();
    auto pixel = [](int32_t origin, int32_t extent, int32_t normal) {
        // 65535 stands for the last pixel, not one past it, hence the 1 taken off. Kept at least 1
        // and in 64 bits, since the product can outgrow 32.
        const int64_t span = std::max<int64_t>(int64_t(extent) - 1, 1);
        // Adding 32767 rounds to the nearest pixel. With a width of 1920 and origin 0, 32768 gives
        // (32768 * 1919 + 32767) / 65535 = 960, and 65535 gives 1919.
        return int32_t(origin + (int64_t(normal) * span + 32767) / 65535);
    };
    return {pixel(s.x, s.width, r.x), pixel(s.y, s.height, r.y)};
}

namespace {

// Writes the file `name` of the folder beside the description
// ("<description><suffix>/"), made when missing, never through a link on
// the way: the folder beside a description is the description's reader's
// to look at, not a way elsewhere.
void put_beside(const std::filesystem::path& description, const std::string& suffix, const std::string& name,
                std::string_view bytes, bool append) {
    auto folder = OwnedFolder::open(description.has_parent_path() ? description.parent_path() : Path("."));
    // Writing beside the description is best effort: without the folder nothing is written and the
    // desktop goes on.
    if (!folder.ok()) return;
    const std::string part = description.filename().string() + suffix + "/" + name;
    if (append)
        folder.value().append(part, bytes, 0644);
    else
        folder.value().write(part, bytes, 0644);
}

// Lines for a log beside the description, appended as a whole when it goes.
struct BesideLog {
    BesideLog(const std::filesystem::path& description, std::string name)
        : description(description), name(std::move(name)) {}
    // Writing on destruction covers every way out of the function, including the early return of a
    // blocked call.
    ~BesideLog() { put_beside(description, ".seen", name, text.str(), true); }
    template <class T>
    BesideLog& operator<<(const T& value) {
        text << value;
        return *this;
    }
    std::filesystem::path description;
    std::string name;
    std::ostringstream text;
};

}  // namespace

// Plays the records in order and returns how many were taken: all of them, or 0 when input is
// blocked. The held keys are updated before a record's effect on the controls.
uint32_t SimDesktop::send_input(const std::vector<InputRecord>& records) {
    // Blocked calls count too, so they also move the rectangle of a moving control.
    ++input_calls_;
    BesideLog log(path_, "input.log");
    const bool blocked = description_.faults.input_blocked;
    log << "call " << input_calls_ << " records " << records.size() << (blocked ? " blocked" : "") << "\n";
    note_input("call " + std::to_string(records.size()));
    if (blocked) return 0;
    input_records_ += records.size();
    for (const auto& r : records) {
        apply_input_state(r);
        if (r.kind == InputRecord::Kind::Mouse) {
            if (r.flags & MOUSEEVENTF_MOVE) cursor_ = moved_cursor(r);
            log << "mouse " << cursor_.first << " " << cursor_.second << " flags " << r.flags << " data " << r.data
                << "\n";
            note_input("mouse " + std::to_string(cursor_.first) + " " + std::to_string(cursor_.second) + " flags " +
                       std::to_string(r.flags) + " data " + std::to_string(r.data));
            if (r.flags & (MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_MIDDLEDOWN))
                mouse_buttons_ |= r.flags;
            // A click happens on release, at the position of the release, and only if a press was
            // seen. The press may have come in an earlier call, since mouse_buttons_ outlives the
            // call.
            if ((r.flags & MOUSEEVENTF_LEFTUP) && (mouse_buttons_ & MOUSEEVENTF_LEFTDOWN)) {
                mouse_buttons_ &= ~MOUSEEVENTF_LEFTDOWN;
                apply_click(cursor_.first, cursor_.second);
            }
        } else {
            // Typed characters are not logged: they may be secrets.
            log << "key " << ((r.flags & KEYEVENTF_UNICODE) ? std::string("unicode") : "vk " + std::to_string(r.vk))
                << ((r.flags & KEYEVENTF_KEYUP) ? " up" : " down") << "\n";
            // The journal gives scan code and flags for ordinary keys, but for a Unicode record
            // only that there was one.
            note_input((r.flags & KEYEVENTF_UNICODE)
                           ? std::string("key unicode") + ((r.flags & KEYEVENTF_KEYUP) ? " up" : " down")
                           : "key vk " + std::to_string(r.vk) + " scan " + std::to_string(r.scan) + " flags " +
                                 std::to_string(r.flags));
            // Key releases matter only for 0x11, whose release has to clear kControlHeld.
            if (!(r.flags & KEYEVENTF_KEYUP) || r.vk == 0x11) apply_key(r);
        }
    }
    return uint32_t(records.size());
}

void SimDesktop::apply_click(int32_t x, int32_t y) {
    auto ref = control_at(x, y);
    if (!ref) return;
    // Raising reorders windows_, so the control is looked up only afterwards.
    raise(ref->window);
    SimControl* c = control(*ref);
    // A click on bare window area raises the window and leaves the focus where it was.
    if (!c) return;
    if (c->focusable) focus_ = *ref;
    // Any state other than "on", a mixed one included, turns to "on". Without toggle_sticks the
    // click leaves the state as it was.
    if (c->toggle && c->enabled && c->toggle_sticks) c->toggle = (*c->toggle == "on") ? "off" : "on";
    if (c->selected && c->enabled) select_item(*ref, (mouse_modifiers_ & kControlHeld) != 0);
    // Last, because invoking may close the window and leave `c` pointing at nothing.
    if (c->enabled && (c->invokable || c->expanded)) invoke(*ref);
}

// Selects one item of a container. With `toggle` and a container that takes several, only this
// item flips; otherwise it becomes the one selected item among its siblings.
void SimDesktop::select_item(const ControlRef& ref, bool toggle) {
    SimControl* c = control(ref);
    if (!c || !c->selected) return;
    ControlRef parent_ref = ref;
    // The path cannot be empty here, as control() found something at it.
    parent_ref.path.pop_back();
    SimControl* container = parent_ref.path.empty() ? nullptr : control(parent_ref);
    // A list takes several selections by its Selection pattern, its
    // accessibility state or its list box style.
    const bool several = container && (container->multiple || (container->legacy_state.value_or(0) & 0x03000000u) ||
                                       (container->window_style.value_or(0) & 0x0808u));
    if (toggle && several) {
        c->selected = !*c->selected;
        return;
    }
    // A control at the top level has no container, so its siblings are the window's own controls.
    auto& siblings = container ? container->children : window(ref.window)->spec.controls;
    for (auto& s : siblings)
        if (s.selected && &s != c) s.selected = false;
    c->selected = true;
    // A combobox takes the name of the picked item as its value and closes.
    if (container && container->role == "combobox") {
        container->value = c->name;
        if (container->expanded) container->expanded = false;
    }
}

namespace {

void close_open_dropdowns(std::vector<SimControl>& controls) {
    for (auto& c : controls) {
        // Comparing with true passes over controls that have no expanded state at all.
        if (c.role == "combobox" && c.expanded == true) c.expanded = false;
        close_open_dropdowns(c.children);
    }
}

}  // namespace

// Escape closes the open drop-downs of the window that has the input.
void SimDesktop::close_dropdowns() {
    if (auto front = foreground())
        if (SimWindow* w = window(*front)) close_open_dropdowns(w->spec.controls);
}

// The modifier and the closing of drop-downs come before the focus test, so they work with nothing
// focused. Text goes only into an enabled, writable control that has a value.
void SimDesktop::apply_key(const InputRecord& r) {
    if (r.vk == 0x11) {
        if (r.flags & KEYEVENTF_KEYUP) mouse_modifiers_ &= ~kControlHeld;
        else mouse_modifiers_ |= kControlHeld;
    }
    if (r.vk == 0x1B && !(r.flags & KEYEVENTF_KEYUP)) close_dropdowns();
    if (!focus_) return;
    SimControl* c = control(*focus_);
    if (!c || !c->value || c->read_only || !c->enabled || (r.flags & KEYEVENTF_KEYUP)) return;
    if (r.flags & KEYEVENTF_UNICODE) {
        // A Unicode record carries its character in the scan field; it is appended to the value as
        // UTF-8. For example 0xE9 becomes 0xC3 0xA9.
        const uint32_t u = r.scan;
        if (u < 0x80) {
            *c->value += char(u);
        } else if (u < 0x800) {
            *c->value += char(0xC0 | (u >> 6));
            *c->value += char(0x80 | (u & 0x3F));
        } else if (u < 0xD800 || u >= 0xE000) {
            *c->value += char(0xE0 | (u >> 12));
            *c->value += char(0x80 | ((u >> 6) & 0x3F));
            *c->value += char(0x80 | (u & 0x3F));
        }
    } else if (r.vk == 0x08 && !c->value->empty()) {  // backspace
        do c->value->pop_back();
        while (!c->value->empty() && (static_cast<unsigned char>(c->value->back()) & 0xC0) == 0x80);
    } else if (r.vk == 0x2E) {  // delete: the simulated fields hold no caret; clears all
        c->value->clear();
    }
}

// Asks the process itself, as one that has ended stays in programs_ until the next refresh.
std::optional<pid_t> SimDesktop::running_pid(const std::string& program) const {
    for (const auto& p : programs_)
        if (p->path == program && process_running(p->process)) return p->process.pid();
    return std::nullopt;
}

void SimDesktop::note_sap(const std::string& line) {
    put_beside(path_, ".seen", "sap.log", line + "\n", true);
}


// ---- The session's input state

namespace {

constexpr int kClipboardBusy = EBUSY;


}  // namespace

// Gives 0 when the clipboard can be opened, otherwise an errno value.
int SimDesktop::open_clipboard() const { return input_.clipboard_held ? kClipboardBusy : 0; }

std::optional<bool> SimDesktop::clipboard_history_enabled() const {
    if (input_.history_fails) return std::nullopt;
    return input_.history;
}

bool SimDesktop::clear_clipboard_history() { return input_.history && !input_.history_fails; }

bool SimDesktop::key_down(uint32_t vk) const {
    return std::find(input_.held.begin(), input_.held.end(), vk) != input_.held.end();
}

bool SimDesktop::key_toggled(uint32_t vk) const {
    // The same bits that apply_input_state() flips. Any other key gets bit 0 and so reads as not
    // toggled.
    const uint32_t bit = vk == 0x14 ? 1 : vk == 0x90 ? 2 : vk == 0x91 ? 4 : 0;
    return (input_.locks & bit) != 0;
}

// The layout set for the session, else the first loaded one, else 0.
uint32_t SimDesktop::thread_layout() const {
    if (input_.layout) return *input_.layout;
    return input_.layouts.empty() ? 0 : input_.layouts.front();
}

bool SimDesktop::unload_layout(uint32_t layout) {
    auto it = std::find(input_.layouts.begin(), input_.layouts.end(), layout);
    // The last loaded layout cannot be unloaded, so front() below has an element to give.
    if (it == input_.layouts.end() || input_.layouts.size() == 1) return false;
    input_.layouts.erase(it);
    // The session leaves an unloaded layout for another loaded one.
    if (input_.layout && *input_.layout == layout) input_.layout = input_.layouts.front();
    return true;
}

// Loads the layout if it is not in the list yet, so each is listed once. Windows with a layout of
// their own keep it.
bool SimDesktop::activate_layout(uint32_t layout) {
    if (input_.layout_sticks) return false;
    if (std::find(input_.layouts.begin(), input_.layouts.end(), layout) == input_.layouts.end())
        input_.layouts.push_back(layout);
    input_.layout = layout;
    return true;
}

// Without a work area of its own, the first described monitor's whole area is given.
std::optional<SimRect> SimDesktop::work_area() const {
    if (input_.work_area) return input_.work_area;
    if (description_.monitors.empty()) return std::nullopt;
    return description_.monitors.front().bounds;
}

void SimDesktop::apply_input_state(const InputRecord& r) {
    // Adds a key once and ignores the release of one that is not held. Mouse buttons go into the
    // same list, so key_down() answers for both.
    auto hold = [&](uint32_t vk, bool down) {
        auto it = std::find(input_.held.begin(), input_.held.end(), vk);
        if (down && it == input_.held.end()) input_.held.push_back(vk);
        if (!down && it != input_.held.end()) input_.held.erase(it);
    };
    if (r.kind == InputRecord::Kind::Keyboard) {
        // Such a record names a character and not a key, so nothing is held down by it.
        if (r.flags & KEYEVENTF_UNICODE) return;
        const bool down = !(r.flags & KEYEVENTF_KEYUP);
        // Only the first press flips a lock; repeated presses of a key still held do not. This
        // test must come before hold(), which would make every press look repeated.
        if (down && !key_down(r.vk)) {
            if (r.vk == 0x14) input_.locks ^= 1;
            if (r.vk == 0x90) input_.locks ^= 2;
            if (r.vk == 0x91) input_.locks ^= 4;
        }
        hold(r.vk, down);
        return;
    }
    constexpr uint32_t kXDown = 0x0080, kXUp = 0x0100;
    if (r.flags & MOUSEEVENTF_LEFTDOWN) hold(0x01, true);
    if (r.flags & MOUSEEVENTF_LEFTUP) hold(0x01, false);
    if (r.flags & MOUSEEVENTF_RIGHTDOWN) hold(0x02, true);
    if (r.flags & MOUSEEVENTF_RIGHTUP) hold(0x02, false);
    if (r.flags & MOUSEEVENTF_MIDDLEDOWN) hold(0x04, true);
    if (r.flags & MOUSEEVENTF_MIDDLEUP) hold(0x04, false);
    // Both extra buttons share these flags, and `data` tells which one is meant.
    if (r.flags & (kXDown | kXUp)) hold(r.data == 2 ? 0x06 : 0x05, (r.flags & kXDown) != 0);
}

// A window without its own layout follows the session's, so its answer changes when another is
// activated.
std::optional<uint32_t> SimDesktop::window_layout(WindowHandle handle) const {
    const SimWindow* w = window(handle);
    if (!w) return std::nullopt;
    return w->spec.layout ? *w->spec.layout : thread_layout();
}

void SimDesktop::request_window_layout(WindowHandle handle, uint32_t layout) {
    SimWindow* w = window(handle);
    // A window that keeps its layout ignores the request without a sign; the caller learns of it
    // by asking window_layout() again.
    if (!w || w->spec.keeps_layout) return;
    w->spec.layout = layout;
}

void SimDesktop::set_clipboard_text(const std::string& text) {
    input_.clipboard = true;
    clipboard_text_ = text;
    // Replaces the file, so it holds just the latest text.
    put_beside(path_, ".seen", "clipboard.txt", text, false);
}

void SimDesktop::show_highlight(const SimRect& r) {
    put_beside(path_, ".seen", "highlight.txt",
               std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                   std::to_string(r.height) + "\n",
               false);
}

void SimDesktop::hide_highlight() {
    // Empties the file instead of removing it.
    put_beside(path_, ".seen", "highlight.txt", "", false);
}

namespace {

std::filesystem::path class_windows_dir(const std::filesystem::path& description) {
    return description.string() + ".windows";
}

// Running and not a zombie.
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The state letter follows the name in parentheses, and the name may itself hold a ")", so the
    // last one counts: "42 (a) b) S" gives S. For a process that is gone the text is empty and the
    // answer is false.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

}  // namespace

// Looks for a file "<class>.<pid>" whose process is alive, so a file left by an ended process does
// not count. A folder that is not there gives no entries, because the error goes to `ec`.
bool SimDesktop::class_window_exists(const std::string& class_name) const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(class_windows_dir(path_), ec)) {
        const std::string file = entry.path().filename().string();
        if (!file.starts_with(class_name + ".")) continue;
        try {
            // For class "A", the file "A.B.12" leaves "B.12", which is no number; stol() throws
            // and the entry is passed over.
            if (process_alive(pid_t(std::stol(file.substr(class_name.size() + 1))))) return true;
        } catch (const std::logic_error&) {
        }
    }
    return false;
}

// The file name alone carries the message, class and own pid; the content stays empty.
void SimDesktop::announce_class_window(const std::string& class_name) {
    put_beside(path_, ".windows", class_name + "." + std::to_string(::getpid()), "", false);
}

// ---- end of the session's input state

}  // namespace mendrel::platform::desktop
