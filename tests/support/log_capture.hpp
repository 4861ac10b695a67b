#pragma once
// Collects the agent's log lines for a test, through the same filter the
// process uses.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel::test {

class LogCapture {
public:
    explicit LogCapture(std::string_view directive = "info");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;

    // The lines once there are at least `n` of them (work on other threads
    // logs them), or what there is when the limit passes.
    std::vector<std::string> wait_for(size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) const;

    // Waits until a line after the first `seen` holds `part` and moves
    // `seen` past it; each look is woken by the next line logged. False when
    // `limit` passed with no new line.
    bool wait_for_line(std::string_view part, size_t& seen,
                       std::chrono::seconds limit = std::chrono::seconds(30)) const;
};

}  // namespace mendrel::test
