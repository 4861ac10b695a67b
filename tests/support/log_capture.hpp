#pragma once
// Collects the agent's log lines for a test, through the same filter the
// process uses.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace mendrel::test {

class LogCapture {
public:
    explicit LogCapture(std::string_view directive = "info") {
        std::lock_guard lock(mutex());
        store().clear();
        log::install_for_test(*log::Filter::parse(directive), &sink);
    }
    ~LogCapture() { log::install_for_test(*log::Filter::parse("off"), nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex());
        return store();
    }

    // The lines once there are at least `n` of them (work on other threads
    // logs them), or what there is when the limit passes.
    std::vector<std::string> wait_for(size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex());
        changed().wait_for(lock, limit, [n] { return store().size() >= n; });
        return store();
    }

    // Waits until a line after the first `seen` holds `part` and moves
    // `seen` past it; each look is woken by the next line logged. False when
    // `limit` passed with no new line.
    bool wait_for_line(std::string_view part, size_t& seen,
                       std::chrono::seconds limit = std::chrono::seconds(30)) const {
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

private:
    static void sink(std::string_view line) {
        {
            std::lock_guard lock(mutex());
            store().emplace_back(line);
        }
        changed().notify_all();
    }
    static std::condition_variable& changed() {
        static std::condition_variable c;
        return c;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& store() {
        static std::vector<std::string> lines;
        return lines;
    }
};

}  // namespace mendrel::test
