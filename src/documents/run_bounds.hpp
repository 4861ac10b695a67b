#pragma once
// The limits of one run and the two fixed sets of them: a run the service
// asks for (a monitor's, a manual or session run) and a local run (`test
// run`, an exploration trial). They sit with the spec values because a
// document's checks bound what it may ask for by them (a test's timeout by
// a local run's, a monitor's by a service run's).

#include <chrono>
#include <cstdint>

namespace mendrel::documents {

struct RunBounds {
    // Durations of the steady clock, as the run's deadlines count them.
    std::chrono::steady_clock::duration timeout{};          // the run's own time limit
    std::chrono::steady_clock::duration wait_limit{};       // the longest single wait
    std::chrono::steady_clock::duration cleanup_timeout{};  // the cleanup phase's time
    uint64_t max_output = 0;                                // bytes of printed output
    uint64_t max_evidence = 0;                              // bytes of evidence
    uint64_t max_pages = 0;
    uint64_t max_downloads = 0;
    uint64_t max_download_bytes = 0;
    uint64_t max_download_total = 0;
    uint32_t max_actions = 0;      // counted operations of the run phase
    uint32_t cleanup_actions = 0;  // counted operations of the cleanup phase
};

inline constexpr RunBounds kServiceRunBounds{.timeout = std::chrono::seconds(60),
                                             .wait_limit = std::chrono::seconds(10),
                                             .cleanup_timeout = std::chrono::seconds(10),
                                             .max_output = 65536,
                                             .max_evidence = 2097152,
                                             .max_pages = 4,
                                             .max_downloads = 10,
                                             .max_download_bytes = 8388608,
                                             .max_download_total = 33554432,
                                             .max_actions = 512,
                                             .cleanup_actions = 128};
inline constexpr RunBounds kLocalRunBounds{.timeout = std::chrono::seconds(600),
                                           .wait_limit = std::chrono::seconds(60),
                                           .cleanup_timeout = std::chrono::seconds(60),
                                           .max_output = 262144,
                                           .max_evidence = 16777216,
                                           .max_pages = 8,
                                           .max_downloads = 50,
                                           .max_download_bytes = 33554432,
                                           .max_download_total = 134217728,
                                           .max_actions = 4096,
                                           .cleanup_actions = 512};

// Whole seconds of a bound's timeout, as a document's duration is compared.
constexpr uint64_t timeout_seconds(const RunBounds& bounds) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(bounds.timeout).count());
}

}  // namespace mendrel::documents
