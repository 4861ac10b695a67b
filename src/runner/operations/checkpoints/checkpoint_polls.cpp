/*
 * Small helpers for checkpoints that look repeatedly: they fetch the surface, judge and note what
 * a look found, and pace the looks against a deadline.
 */
#include "runner/operations/checkpoints/checkpoint_polls.hpp"

#include <algorithm>
#include <chrono>

#include "runner/operations/run_context/selector_waits.hpp"

namespace mendrel::runner::checkpoint {

namespace asio = boost::asio;

StepResult<const Surface*> surface_of(const RunContext& run) {
    if (!run.surface) return StepError::error("no page is open");
    // Points into the run, so it holds only while run.surface stays as it is.
    return &*run.surface;
}

bool counts_as_visible(const Located& located) {
    if (const auto* page = located.page()) return page->element.visible;
    if (const auto* desk = located.desktop()) return desk->element.visible;
    return true;
}

void note_element_frame(RunContext& run, const Located& located) {
    if (const auto* page = located.page(); page && page->element.frame_label)
        run.in_frame_slot.set(page->element.frame_label);
}

double seconds_since(Clock::time_point start) {
    return std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count());
}

asio::awaitable<bool> pause_before_next(Clock::time_point deadline, Clock::duration interval) {
    const auto now = Clock::now();
    if (now >= deadline) co_return false;
    // With 300 ms left and an interval of one second it sleeps 300 ms, which leaves one last look
    // at the deadline.
    co_await Clock::sleep(std::min<Clock::duration>(deadline - now, interval));
    co_return true;
}

}  // namespace mendrel::runner::checkpoint
