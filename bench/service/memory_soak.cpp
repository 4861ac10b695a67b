// The agent's memory over a long soak of monitor runs: the built
// `mendrel-agent run` as a child against the listener stand-in, whose
// configuration holds MENDREL_BENCH_MONITORS (20) browser monitors at 1 s on
// MENDREL_BENCH_CONCURRENCY (2) run slots, a small script each on a page
// this program serves. It runs until the listener has stored
// MENDREL_BENCH_RUNS (5000) results, reading the agent's resident memory
// every 5 seconds (rss_soak.hpp gives the lines and counters).
//
// Long (minutes): run it on its own, with the machine's load noted beside
// the figures.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/service/agent_child.hpp"
#include "rss_soak.hpp"
#include "support/chromium.hpp"
#include "support/fake_listener.hpp"
#include "support/http_server.hpp"

// A namespace of its own: the benchmarks of this folder are built as one
// unit.
namespace memory_soak {

namespace fs = std::filesystem;
using namespace mendrel;

using bench::soak_setting;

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
    const std::string concurrency = std::to_string(soak_setting("MENDREL_BENCH_CONCURRENCY", 2));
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
                                         "--chromium",   test::chromium_path(), "--concurrency", concurrency};
        if (::geteuid() != 0) args.push_back("--no-sandbox");
        bench::soak_agent(state, args, dir, listener, runs);
    }
}

BENCHMARK(BM_MonitorSoakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace memory_soak
