#include "core/handler_watch.hpp"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "core/log.hpp"
#include "core/no_destructor.hpp"

namespace mendrel {

namespace {

constexpr size_t kKept = 64;

// Set on the threads run_watched serves.
thread_local bool t_watched = false;
// The work named first since the current handler began (outermost scope
// wins), and the innermost scope open now.
thread_local const char* t_first = nullptr;
thread_local const char* t_current = nullptr;
// Open scopes, when the outermost began, and the wall time spent in
// outermost scopes since the current handler began: a named write or sync
// waits on the disk without using the processor.
thread_local int t_depth = 0;
thread_local std::chrono::steady_clock::time_point t_named_since;
thread_local std::chrono::nanoseconds t_named{0};

struct Reports {
    std::mutex mutex;
    std::deque<HeldReport> kept;
    uint64_t count = 0;
    std::vector<const char*> on_runtime;  // HeldWork names, each once
    Reports() { on_runtime.reserve(kKept); }  // noted without allocating
};

Reports& reports() {
    static NoDestructor<Reports> r;
    return *r;
}

std::chrono::nanoseconds thread_cpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The thread's processor time when it was last read: reading it is a
// system call, made only after a handler that took a millisecond or more
// (the sleep before it counted), and before a handler once the quick ones
// since the last read have taken a millisecond together. A handler is thus
// never charged more than a millisecond of the quick handlers before it:
// on a busy machine a quick handler may wait 20 ms for a processor, and
// the time the quick ones used before it is not its own.
thread_local std::chrono::nanoseconds t_cpu_mark{0};
thread_local std::chrono::nanoseconds t_unread{0};
constexpr std::chrono::milliseconds kWorthReading{1};

void mark_cpu_if_stale() {
    if (t_unread < kWorthReading) return;
    t_cpu_mark = thread_cpu();
    t_unread = std::chrono::nanoseconds(0);
}

void begin_handler() {
    t_first = t_current;
    t_named = std::chrono::nanoseconds(0);
}

// A handler is charged the processor time the thread used since it was last
// read (no more than the handler's wall time), or the wall time of the work
// it named when that is longer: the time the thread slept waiting for work,
// or waited for a processor (a loaded machine gives any handler some), is
// no handler's fault.
void note(std::chrono::nanoseconds wall) {
    auto held = wall;
    if (wall >= kWorthReading) {
        const auto cpu = thread_cpu();
        held = std::min(wall, cpu - t_cpu_mark);
        t_cpu_mark = cpu;
        t_unread = std::chrono::nanoseconds(0);
    } else {
        t_unread += wall;
    }
    held = std::max(held, t_named);
    const char* what = t_first;
    begin_handler();
    if (held < kHeldTooLong) return;
    HeldReport report{held, what ? what : "unnamed work"};
    log::debug("mdr_core::runtime", "a runtime handler held its thread for {} ms: {}",
               std::chrono::duration_cast<std::chrono::milliseconds>(held).count(), OwnText(report.what));
    auto& r = reports();
    std::lock_guard lock(r.mutex);
    ++r.count;
    r.kept.push_back(std::move(report));
    if (r.kept.size() > kKept) r.kept.pop_front();
}

// Notes that a HeldWork scope named `what` opened on a runtime thread.
void note_on_runtime(const char* what) {
    auto& r = reports();
    std::lock_guard lock(r.mutex);
    for (const char* seen : r.on_runtime)
        if (seen == what || std::strcmp(seen, what) == 0) return;
    if (r.on_runtime.size() < kKept) r.on_runtime.push_back(what);
}

}  // namespace

HeldWork::HeldWork(const char* what) noexcept : outer_(t_current) {
    t_current = what;
    if (!t_watched) return;
    note_on_runtime(what);
    if (!t_first) t_first = what;
    if (t_depth++ == 0) t_named_since = std::chrono::steady_clock::now();
}

HeldWork::~HeldWork() {
    t_current = outer_;
    if (!t_watched || t_depth == 0) return;
    if (--t_depth == 0) t_named += std::chrono::steady_clock::now() - t_named_since;
}

NamedWork::NamedWork(const char* what) noexcept : outer_(t_current) {
    t_current = what;
    if (t_watched && !t_first) t_first = what;
}

NamedWork::~NamedWork() { t_current = outer_; }

void run_watched(boost::asio::io_context& io) {
    using Steady = std::chrono::steady_clock;
    t_watched = true;
    t_cpu_mark = thread_cpu();
    t_unread = std::chrono::nanoseconds(0);
    for (;;) {
        mark_cpu_if_stale();
        begin_handler();
        // One call both sleeps until something is ready and runs it, so the
        // time measured includes the sleep; note() charges a handler the
        // processor time used, never the sleep. Looking first without
        // sleeping (poll_one) would split the two, but a poll that finds
        // nothing wakes another sleeping thread on its way out, for
        // nothing: once per DevTools round trip, on a thread that competes
        // with the browser for the same processors.
        const auto started = Steady::now();
        if (io.run_one() == 0) return;
        note(Steady::now() - started);
    }
}

std::vector<HeldReport> held_reports_for_testing() {
    auto& r = reports();
    std::lock_guard lock(r.mutex);
    return {r.kept.begin(), r.kept.end()};
}

uint64_t held_report_count_for_testing() {
    auto& r = reports();
    std::lock_guard lock(r.mutex);
    return r.count;
}

std::vector<std::string> held_work_on_runtime_for_testing() {
    auto& r = reports();
    std::lock_guard lock(r.mutex);
    return {r.on_runtime.begin(), r.on_runtime.end()};
}

void clear_held_reports_for_testing() {
    auto& r = reports();
    std::lock_guard lock(r.mutex);
    r.kept.clear();
    r.count = 0;
    r.on_runtime.clear();
}

}  // namespace mendrel
