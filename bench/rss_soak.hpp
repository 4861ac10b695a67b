#pragma once
// The resident memory of a child process over a soak: read every few
// seconds against the count of results the soak has seen, each reading
// printed to stderr as "seconds results rss_mib" lines, until the count is
// reached, the child is gone, or no result has come for two minutes.

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/service/agent_child.hpp"
#include "support/fake_listener.hpp"

namespace mendrel::bench {

inline size_t soak_setting(const char* name, size_t otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::stoul(v) : otherwise;
}

// The resident memory of a process in MiB, from /proc; 0 once it has gone.
inline double rss_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

struct SoakReadings {
    std::vector<std::pair<size_t, double>> readings;  // results seen, MiB
    std::optional<std::string> stalled;               // why it ended early
};

inline SoakReadings sample_soak(pid_t pid, size_t target, const std::function<size_t()>& done_so_far,
                                std::chrono::seconds every = std::chrono::seconds(5)) {
    SoakReadings out;
    const auto start = std::chrono::steady_clock::now();
    auto last_progress = start;
    size_t last_done = 0;
    for (;;) {
        std::this_thread::sleep_for(every);
        const size_t done = done_so_far();
        const double rss = rss_mib(pid);
        if (rss == 0) {
            out.stalled = "the agent is gone";
            return out;
        }
        out.readings.emplace_back(done, rss);
        const auto now = std::chrono::steady_clock::now();
        std::fprintf(stderr, "%.0f %zu %.1f\n", std::chrono::duration<double>(now - start).count(), done, rss);
        if (done >= target) return out;
        if (done != last_done) {
            last_done = done;
            last_progress = now;
        } else if (now - last_progress > std::chrono::minutes(2)) {
            out.stalled = "no result for two minutes";
            return out;
        }
    }
}

// Counters: the memory after the first tenth of the results, at half and
// at the end, and its growth per result over the second half (KiB), where
// a memory that has levelled off shows about 0.
inline void soak_counters(benchmark::State& state, const SoakReadings& soak, size_t target) {
    if (soak.readings.empty()) return;
    auto at = [&](size_t n) {
        for (const auto& reading : soak.readings)
            if (reading.first >= n) return reading;
        return soak.readings.back();
    };
    const auto [half_done, half] = at(target / 2);
    const auto [end_done, end] = soak.readings.back();
    const size_t later = end_done - half_done;
    state.counters["rss_tenth_mib"] = at(target / 10).second;
    state.counters["rss_half_mib"] = half;
    state.counters["rss_end_mib"] = end;
    state.counters["kib_per_run_second_half"] = later ? (end - half) * 1024.0 / static_cast<double>(later) : 0;
}

// Soaks the built agent run with `args` (its folder `dir`, removed at the
// end) until the listener has stored `target` results, then stops it and
// gives the counters above, or the reason it ended early.
inline void soak_agent(benchmark::State& state, const std::vector<std::string>& args,
                       const std::filesystem::path& dir, test::FakeListener& listener, size_t target) {
    SoakReadings soak;
    {
        agent::AgentChild agent(args, dir / "agent.log", dir, std::optional<std::string>("warn"));
        std::fprintf(stderr, "agent %d\n", static_cast<int>(agent.pid()));
        soak = sample_soak(agent.pid(), target, [&] { return listener.stored().size(); });
        agent.stop();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (soak.stalled || soak.readings.empty()) {
        state.SkipWithError(soak.stalled ? soak.stalled->c_str() : "no reading");
        return;
    }
    soak_counters(state, soak, target);
}

}  // namespace mendrel::bench
