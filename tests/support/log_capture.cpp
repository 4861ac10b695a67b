/*
 * Keeps logged lines in one process-wide list: the sink appends under a mutex and then wakes the
 * waiters, and readers copy the list out under the same mutex. The constructor empties the list
 * before it installs the sink, so captures share their state and a new one drops what an earlier
 * one gathered.
 */
#include "support/log_capture.hpp"

#include <condition_variable>
#include <mutex>

#include "core/log.hpp"

namespace mendrel::test {

namespace {

std::condition_variable& changed() {
    static std::condition_variable c;
    return c;
}
std::mutex& mutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& store() {
    static std::vector<std::string> lines;
    return lines;
}

void sink(std::string_view line) {
    {
        std::lock_guard lock(mutex());
        store().emplace_back(line);
    }
    changed().notify_all();
}

}  // namespace

LogCapture::LogCapture(std::string_view directive) {
    std::lock_guard lock(mutex());
    store().clear();
    log::install_log_sink(*log::Filter::parse(directive), &sink);
}

LogCapture::~LogCapture() { log::install_log_sink(*log::Filter::parse("off"), nullptr); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex());
    return store();
}

std::vector<std::string> LogCapture::wait_for(size_t n, std::chrono::seconds limit) const {
    std::unique_lock lock(mutex());
    changed().wait_for(lock, limit, [n] { return store().size() >= n; });
    return store();
}

// With `seen` at 3 and 5 lines stored, a match at index 3 leaves `seen` at 4. `limit` starts anew
// for each look, so unrelated lines can stretch the total wait.
bool LogCapture::wait_for_line(std::string_view part, size_t& seen, std::chrono::seconds limit) const {
    for (;;) {
        const auto all = wait_for(seen + 1, limit);
        if (all.size() <= seen) return false;
        for (; seen < all.size(); ++seen)
            if (all[seen].find(part) != std::string::npos) {
                ++seen;
                return true;
            }
    }
}

}  // namespace mendrel::test
