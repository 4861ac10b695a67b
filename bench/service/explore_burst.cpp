// The agent after a burst of exploration requests: the built `mendrel-agent
// run` as a child against the listener stand-in, whose first exploration
// poll answer holds MENDREL_BENCH_REQUESTS (5000) requests at once (a `do`
// for a session the runner does not hold, every fiftieth an `open`, past the
// session limit but for the first two), all answered at once by the agent.
// It reads the agent's open descriptors and resident memory ten times a
// second while the answers come and every second for 30 seconds after the
// last one, printed to stderr as "seconds answers descriptors rss_mib"
// lines. Counters: the peak
// of both, and both 30 seconds after the last answer.
//
// Long (a minute): run it on its own, with the machine's load noted beside
// the figures.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/service/agent_child.hpp"
#include "core/uuid.hpp"
#include "rss_soak.hpp"
#include "support/chromium.hpp"
#include "support/fake_listener.hpp"

// A namespace of its own: the benchmarks of this folder are built as one
// unit.
namespace explore_burst {

namespace fs = std::filesystem;
using namespace mendrel;

size_t open_descriptors(pid_t pid) {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

std::string burst(size_t requests) {
    std::string list;
    for (size_t i = 0; i < requests; ++i) {
        if (i) list += ",";
        list += R"({"id":")" + Uuid::v4().text() + R"(","session":")" + Uuid::v4().text() + R"(","op":")" +
                (i % 50 == 0 ? "open" : "do") + R"("})";
    }
    return R"({"requests":[)" + list + "]}";
}

void BM_ExploreBurstMemory(benchmark::State& state) {
    const size_t requests = bench::soak_setting("MENDREL_BENCH_REQUESTS", 5000);
    double peak_fds = 0, peak_rss = 0, after_fds = 0, after_rss = 0, answer_s = 0;
    for (auto _ : state) {
        char tmpl[] = "/tmp/mendrel-bench-explore-XXXXXX";
        const fs::path dir = ::mkdtemp(tmpl);
        test::FakeListener listener;
        auto answers = std::make_shared<std::atomic<size_t>>(0);
        listener.route("explore/answers", [answers](const test::HttpRequest&) {
            answers->fetch_add(1);
            return test::plain(204, "");
        });
        // Check-ins every 10 seconds, as a service asks of a busy runner.
        listener.route("checkin", test::plain(200, R"({"next_checkin_s":10})", {{"Content-Type", "application/json"}}));
        // A few seconds late, so that the first readings show the agent idle.
        auto first_poll = test::answer(200, burst(requests), {{"Content-Type", "application/json"}});
        first_poll.delay = std::chrono::seconds(3);
        listener.script("explore/poll", std::move(first_poll));
        std::vector<std::string> args = {"run",          "--server-url",     listener.url(), "--state-dir",
                                         (dir / "state").string(), "--enrollment-token", "enroll-secret",
                                         "--chromium",   test::chromium_path()};
        if (::geteuid() != 0) args.push_back("--no-sandbox");
        {
            agent::AgentChild agent(args, dir / "agent.log", dir, std::optional<std::string>("error"));
            const auto start = std::chrono::steady_clock::now();
            std::optional<std::chrono::steady_clock::time_point> last;
            for (;;) {
                // Often while the answers come, where the peak lies.
                std::this_thread::sleep_for(last ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(100));
                const auto now = std::chrono::steady_clock::now();
                const size_t done = answers->load();
                const double fds = static_cast<double>(open_descriptors(agent.pid()));
                const double rss = bench::rss_mib(agent.pid());
                if (rss == 0) {
                    state.SkipWithError("the agent is gone");
                    break;
                }
                peak_fds = std::max(peak_fds, fds);
                peak_rss = std::max(peak_rss, rss);
                std::fprintf(stderr, "%.1f %zu %.0f %.1f\n", std::chrono::duration<double>(now - start).count(),
                             done, fds, rss);
                if (!last && done >= requests) {
                    last = now;
                    answer_s = std::chrono::duration<double>(now - start).count();
                }
                if (last && now - *last >= std::chrono::seconds(30)) {
                    after_fds = fds;
                    after_rss = rss;
                    break;
                }
                if (!last && now - start > std::chrono::minutes(5)) {
                    state.SkipWithError("not every request was answered within 5 minutes");
                    break;
                }
            }
            agent.stop();
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    state.counters["peak_descriptors"] = peak_fds;
    state.counters["peak_rss_mib"] = peak_rss;
    state.counters["descriptors_30s_after"] = after_fds;
    state.counters["rss_30s_after_mib"] = after_rss;
    state.counters["answered_by_s"] = answer_s;
}

BENCHMARK(BM_ExploreBurstMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace explore_burst
