/*
 * Holds two string lists and a flag for the whole process: the add functions append under a list's
 * own mutex, and the take functions hand over the content and leave the list empty.
 */
#include "desktop/apps/launched.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace mendrel::desktop {

namespace {

struct LockedList {
    std::mutex lock;
    std::vector<std::string> items;
};

LockedList& launched() {
    static LockedList l;
    return l;
}

LockedList& ended() {
    static LockedList l;
    return l;
}

std::atomic<bool> g_layout_check{false};

}  // namespace

void add_launched_name(std::string name) {
    std::lock_guard l(launched().lock);
    launched().items.push_back(std::move(name));
}

std::vector<std::string> take_launched_names() {
    std::lock_guard l(launched().lock);
    // Swapped out under the lock, so a name added at the same moment lands in this batch or the
    // next, not in both or neither.
    return std::exchange(launched().items, {});
}

void add_ended_by_job(std::string label) {
    std::lock_guard l(ended().lock);
    ended().items.push_back(std::move(label));
}

void clear_ended_by_job() {
    std::lock_guard l(ended().lock);
    ended().items.clear();
}

std::vector<std::string> take_ended_by_job() {
    std::lock_guard l(ended().lock);
    return std::exchange(ended().items, {});
}

// Nothing in here sets the flag back to false.
void enable_layout_check() { g_layout_check = true; }
bool layout_check_enabled() { return g_layout_check; }

std::string layout_text(uint32_t layout) {
    const uint32_t low = layout & 0xFFFF;
    if ((layout >> 16) == low) return fmt::format("{:08X}", low);
    return fmt::format("{:08X}", layout);
}

}  // namespace mendrel::desktop
