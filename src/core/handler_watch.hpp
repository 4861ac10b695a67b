#pragma once
// The runtime's watchdog: every handler a runtime thread runs is timed, and
// one that holds its thread past kHeldTooLong is reported (debug log, and a
// short list that tests read) with the name of the work it was doing. Work
// that may be slow names itself with a HeldWork scope; the name only shows
// when that work ran on a runtime thread, where it must not.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace mendrel {

inline constexpr std::chrono::milliseconds kHeldTooLong{20};

// Names what the current thread does until the scope ends. Off the
// runtime's threads it costs a thread-local store; on them, a clock read
// as well.
class HeldWork {
public:
    explicit HeldWork(const char* what) noexcept;
    ~HeldWork();
    HeldWork(const HeldWork&) = delete;
    HeldWork& operator=(const HeldWork&) = delete;

private:
    const char* outer_;
};

// Names what the current thread does, as HeldWork does, for work that
// keeps the processor busy all along (parsing, copying): a handler doing it
// is charged its processor time only, never the scope's wall time, which
// on a busy machine includes waits for a processor. Thread-local stores
// only.
class NamedWork {
public:
    explicit NamedWork(const char* what) noexcept;
    ~NamedWork();
    NamedWork(const NamedWork&) = delete;
    NamedWork& operator=(const NamedWork&) = delete;

private:
    const char* outer_;
};

struct HeldReport {
    std::chrono::nanoseconds held{};
    std::string what;  // the first work named while the handler ran, or "unnamed work"
};

// Runs `io` on the calling thread until it is stopped, as io.run() does,
// timing each handler: it is charged the processor time its thread used
// (not the time the thread slept waiting for work, or waited for a
// processor), or the wall time of the work it named when that is longer.
// A few clock reads per handler; a system call only after one that took a
// millisecond or more, the sleep before it counted. An exception from a
// handler leaves as it leaves io.run().
void run_watched(boost::asio::io_context& io);

// The latest reports (at most 64), oldest first, and how many were made in
// all since the last clear.
std::vector<HeldReport> held_reports_for_testing();
uint64_t held_report_count_for_testing();
// The work HeldWork scopes named on a runtime thread since the last clear,
// each name once (at most 64), however long it took: a fast machine gets
// through misplaced work under the report's bound, a loaded one does not.
std::vector<std::string> held_work_on_runtime_for_testing();
// Clears the reports and the work seen.
void clear_held_reports_for_testing();

}  // namespace mendrel
