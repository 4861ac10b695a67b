#pragma once
// The desktop cleanup between runs: ends the processes a run left in the
// worker's session, closes their windows, empties the clipboard and its
// history, puts the input state back, and answers what it did and what it
// left. Everything it cannot undo is a `left` text; it never fails.
//
// One `clean` request, its closing of the open app included, finishes
// within 13 s: every bounded wait takes at most what is left of that.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "desktop/ui/element_table.hpp"

namespace mendrel::desktop {

inline constexpr std::chrono::milliseconds kCleanBudget{13000};

// The time budget of one `clean` request while it lives, kept in the
// worker state's cleanup memory.
class CleanBudget {
public:
    explicit CleanBudget(WorkerState& state, std::chrono::milliseconds total = kCleanBudget);
    ~CleanBudget();
    CleanBudget(const CleanBudget&) = delete;
    CleanBudget& operator=(const CleanBudget&) = delete;
    // When the budget is spent, for waits that take a deadline.
    Clock::time_point deadline() const { return deadline_; }

private:
    CleanupMemory& memory_;
    Clock::time_point deadline_;
};

// `wanted`, cut to what is left of the running cleanup's budget (never
// below 0); `wanted` itself when no cleanup runs.
std::chrono::milliseconds bounded_wait(const CleanupMemory& memory, std::chrono::milliseconds wanted);

// Whether both paths name the same file (size, then the canonical paths);
// answers are kept in `memory` while the file's size and time stay.
bool is_same_file(CleanupMemory& memory, const std::string& path, const std::string& other);

Answer<Cleaned> clean_worker_desktop(WorkerState& state, std::optional<int64_t> since_ms,
                                     const std::vector<std::string>& spare);

}  // namespace mendrel::desktop
