// The agent's memory over a long soak of monitor runs: the built
// `mendrel-agent run` as a child against the listener stand-in, whose
// configuration holds MENDREL_BENCH_MONITORS (20) browser monitors at 1 s on
// two run slots, a small script each on a page this program serves. It
// runs until the listener has stored MENDREL_BENCH_RUNS (5000) results,
// reading the agent's resident memory every 5 seconds. Counters: the
// resident memory after the first tenth of the runs, at half and at the
// end, and its growth per run over the second half (KiB), where a memory
// that has levelled off shows about 0. The readings go to stderr as
// "runs rss_mib" lines.
//
// Long (minutes): run it on its own, with the machine's load noted beside
// the figures.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/service/agent_child.hpp"
#include "support/chromium.hpp"
#include "support/fake_listener.hpp"
#include "support/http_server.hpp"

// A namespace of its own: the benchmarks of this folder are built as one
// unit.
namespace memory_soak {

namespace fs = std::filesystem;
using namespace mendrel;

size_t soak_setting(const char* name, size_t otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::stoul(v) : otherwise;
}

// The resident memory of a process in MiB, from /proc.
double soak_rss_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::string soak_config(size_t monitors, const std::string& url) {
    std::string list;
    for (size_t i = 0; i < monitors; ++i) {
        if (i) list += ",";
        list += R"({"name":"m)" + std::to_string(i) +
                R"(","interval":"1s","timeout":"30s","test":{"name":"soak","timeout":"30s","browser":{"startUrl":")" +
                url + R"("},"script":"app.step('look');\nconst t = app.readText('#n');\nprint(t);\n","script_hash":"h"}})";
    }
    return R"({"abi":1,"revision":1,"monitors":[)" + list + "]}";
}

void BM_MonitorSoakMemory(benchmark::State& state) {
    const size_t monitors = soak_setting("MENDREL_BENCH_MONITORS", 20);
    const size_t runs = soak_setting("MENDREL_BENCH_RUNS", 5000);
    test::HttpServer page{"<html><body><p id=\"n\">ready</p></body></html>"};
    double tenth = 0, half = 0, end = 0, per_run_kib = 0;
    for (auto _ : state) {
        char tmpl[] = "/tmp/mendrel-bench-soak-XXXXXX";
        const fs::path dir = ::mkdtemp(tmpl);
        test::FakeListener listener;
        for (int i = 0; i < 100000; ++i)
            listener.script("checkin", test::answer(200, R"({"desired_artifact":"art-1","next_checkin_s":30})",
                                                    {{"Content-Type", "application/json"}}));
        listener.script("config", test::answer(200, soak_config(monitors, page.url("/")),
                                               {{"Content-Type", "application/json"}}));
        std::vector<std::string> args = {"run",          "--server-url",     listener.url(), "--state-dir",
                                         (dir / "state").string(), "--enrollment-token", "enroll-secret",
                                         "--chromium",   test::chromium_path(), "--concurrency", "2"};
        if (::geteuid() != 0) args.push_back("--no-sandbox");
        std::vector<std::pair<size_t, double>> readings;
        {
            agent::AgentChild agent(args, dir / "agent.log", dir, std::optional<std::string>("warn"));
            // The soak ends by itself: at its count of runs, or when the
            // agent is gone or no result has come for two minutes.
            auto last_progress = std::chrono::steady_clock::now();
            size_t last_done = 0;
            std::optional<std::string> stalled;
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(5));
                const size_t done = listener.stored().size();
                const double rss = soak_rss_mib(agent.pid());
                if (rss == 0) {
                    stalled = "the agent is gone";
                    break;
                }
                readings.emplace_back(done, rss);
                std::fprintf(stderr, "%zu %.1f\n", done, rss);
                if (done >= runs) break;
                if (done != last_done) {
                    last_done = done;
                    last_progress = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - last_progress > std::chrono::minutes(2)) {
                    stalled = "no result for two minutes";
                    break;
                }
            }
            agent.stop();
            if (stalled || readings.empty()) {
                std::error_code ec;
                fs::remove_all(dir, ec);
                state.SkipWithError(stalled ? stalled->c_str() : "no reading");
                return;
            }
        }
        auto at = [&](size_t n) {
            for (const auto& [done, rss] : readings)
                if (done >= n) return std::pair(done, rss);
            return readings.back();
        };
        tenth = at(runs / 10).second;
        const auto [half_runs, half_rss] = at(runs / 2);
        half = half_rss;
        end = readings.back().second;
        const size_t later = readings.back().first - half_runs;
        per_run_kib = later ? (end - half) * 1024.0 / static_cast<double>(later) : 0;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    state.counters["rss_tenth_mib"] = tenth;
    state.counters["rss_half_mib"] = half;
    state.counters["rss_end_mib"] = end;
    state.counters["kib_per_run_second_half"] = per_run_kib;
}

BENCHMARK(BM_MonitorSoakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace memory_soak
