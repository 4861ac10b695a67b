// DevTools message throughput over the pipes of a real headless browser:
// round trips of one command and its answer per second, one at a time and
// with many commands in flight, beside a bare blocking client on the two
// pipes of a second browser, quiet and with every core busy; the launch to
// the first answer, ours and bare;
// and the agent's own resident memory (the browser not counted).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "local_page.hpp"
#include "support/chromium.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/runtime.hpp"
#include "runner/engines/browser/browser.hpp"
#include "runner/engines/browser/browser_spawn.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;

BrowserLaunchOptions launch_options() {
    BrowserLaunchOptions o;
    o.chromium = test::chromium_path();
    o.no_sandbox = true;
    o.chromium_args = {"--disable-gpu", "--log-level=3"};
    return o;
}

// A browser on its two pipes driven by plain blocking writes and reads, as
// the simplest client would: the floor our connection is measured against.
// It is started with the switches our launch gives its browser (the proxy
// pointing at a port nothing listens on), so both clients talk to the same
// browser.
struct BarePipe {
    std::filesystem::path profile;
    ChromiumSpawn spawned;
    std::string pending;  // read past the last answer
    uint64_t next_id = 1;

    BarePipe() {
        char tmpl[] = "/tmp/mendrel-bench-bare-XXXXXX";
        profile = ::mkdtemp(tmpl);
        spawned = spawn_chromium_with_pipes(test::chromium_path(), browser_switches(launch_options(), profile, 9), false);
    }
    ~BarePipe() {
        spawned.devtools_write.reset();
        spawned.process.terminate();
        std::error_code ec;
        std::filesystem::remove_all(profile, ec);
    }

    // One command and its answer; false when the pipe broke.
    bool round_trip(const char* method) {
        const uint64_t id = next_id++;
        std::string text = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":{}}";
        text.push_back('\0');
        for (size_t done = 0; done < text.size();) {
            ssize_t n = ::write(spawned.devtools_write.get(), text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        const std::string head = "{\"id\":" + std::to_string(id) + ",";
        char buf[65536];
        for (;;) {
            for (size_t nul; (nul = pending.find('\0')) != std::string::npos;) {
                bool answer = pending.compare(0, head.size(), head) == 0;
                pending.erase(0, nul + 1);
                if (answer) return true;
            }
            ssize_t n = ::read(spawned.devtools_read.get(), buf, sizeof buf);
            if (n <= 0) return false;
            pending.append(buf, static_cast<size_t>(n));
        }
    }
};

// The resident set of this process, in MiB.
double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

using bench::report_percentiles;

// One browser for the whole program, on the agent's own runtime; every
// measured task runs on a strand of its own, as the agent's tasks do.
struct Shared {
    agent::Runtime runtime;
    std::unique_ptr<BrowserProcess> browser;

    template <class T>
    std::future<T> spawn(boost::asio::awaitable<T> work) {
        return boost::asio::co_spawn(boost::asio::make_strand(runtime.io()), std::move(work),
                                     boost::asio::use_future);
    }

    Shared() {
        browser = spawn(launch_browser(launch_options())).get();
        idle_mib = resident_mib();
    }
    double idle_mib = 0;
    ~Shared() {
        auto profile = browser->profile_dir;
        spawn(close_browser(std::move(browser))).get();
        // The folders go on a thread of their own; let it finish.
        for (int i = 0; i < 100 && std::filesystem::exists(profile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

// Started, and answering, before the first timed round trip.
BarePipe& bare_pipe() {
    static BarePipe b;
    static const bool answered = b.round_trip("Browser.getVersion");
    (void)answered;
    return b;
}

// One page opened and closed in a context of its own, as a run does.
boost::asio::awaitable<bool> open_and_close_page(std::shared_ptr<CdpConnection> conn) {
    auto made = co_await conn->send(runner::Cdp::target_create_browser_context, json::Json::object());
    if (!made.ok()) co_return false;
    std::string context = made.value()["browserContextId"];
    json::Json create = {{"url", "about:blank"}, {"browserContextId", context}};
    auto target = co_await conn->send(runner::Cdp::target_create_target, std::move(create));
    if (!target.ok()) co_return false;
    json::Json close = {{"targetId", target.value()["targetId"]}};
    auto closed = co_await conn->send(runner::Cdp::target_close_target, std::move(close));
    json::Json dispose = {{"browserContextId", context}};
    auto gone = co_await conn->send(runner::Cdp::target_dispose_browser_context, std::move(dispose));
    co_return closed.ok() && gone.ok();
}

// Registered first so that no other benchmark's buffers are counted: the
// resident memory once the runtime and the browser connection are up, and
// after one page has been opened and closed.
void BM_AgentMemory(benchmark::State& state) {
    auto& s = shared();
    for (auto _ : state) {
        if (!s.spawn(open_and_close_page(s.browser->connection)).get())
            state.SkipWithError("the page did not open");
    }
    state.counters["rss_idle_mib"] = s.idle_mib;
    state.counters["rss_after_page_mib"] = resident_mib();
}
BENCHMARK(BM_AgentMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

boost::asio::awaitable<int64_t> round_trips(std::shared_ptr<CdpConnection> conn, int64_t n) {
    int64_t ok = 0;
    for (int64_t i = 0; i < n; ++i) {
        auto r = co_await conn->send(runner::Cdp::browser_get_version, json::Json::object());
        if (r.ok()) ++ok;
    }
    co_return ok;
}

// 100 round trips an iteration through our connection.
void measure_round_trips(benchmark::State& state) {
    auto& s = shared();
    auto conn = s.browser->connection;
    for (auto _ : state) {
        auto ok = s.spawn(round_trips(conn, 100)).get();
        if (ok != 100) state.SkipWithError("a command failed");
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_CdpRoundTrip(benchmark::State& state) { measure_round_trips(state); }
BENCHMARK(BM_CdpRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 100 round trips by a blocking client on the pipes of a second
// browser, on this thread.
void measure_bare_round_trips(benchmark::State& state) {
    auto& b = bare_pipe();
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            if (!b.round_trip("Browser.getVersion")) {
                state.SkipWithError("the pipe broke");
                return;
            }
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_CdpRoundTrip_barepipe(benchmark::State& state) { measure_bare_round_trips(state); }
BENCHMARK(BM_CdpRoundTrip_barepipe)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every core kept busy by a spinning thread at normal priority, from before
// the measured loop to after it: a machine shared with many renderers.
class BusyCores {
public:
    BusyCores() {
        unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            spinners_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& t : spinners_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

// The round trips of BM_CdpRoundTrip, every core busy.
void BM_CdpRoundTripLoaded(benchmark::State& state) {
    BusyCores busy;
    measure_round_trips(state);
}
BENCHMARK(BM_CdpRoundTripLoaded)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare client's round trips, every core busy.
void BM_CdpRoundTripLoaded_barepipe(benchmark::State& state) {
    BusyCores busy;
    measure_bare_round_trips(state);
}
BENCHMARK(BM_CdpRoundTripLoaded_barepipe)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the launch to the first answer (the launch's own Browser.getVersion);
// the close is not timed.
void BM_Launch(benchmark::State& state) {
    auto& s = shared();
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto browser = s.spawn(launch_browser(launch_options())).get();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
        auto profile = browser->profile_dir;
        s.spawn(close_browser(std::move(browser))).get();
        for (int i = 0; i < 100 && std::filesystem::exists(profile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    report_percentiles(state, std::move(ms));
}
BENCHMARK(BM_Launch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The bare client's launch: spawn on the pipes and the first answer.
void BM_Launch_barepipe(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::optional<BarePipe> b;
        b.emplace();
        bool ok = b->round_trip("Browser.getVersion");
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!ok) {
            state.SkipWithError("the browser did not answer");
            return;
        }
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
        b->round_trip("Browser.close");
        b.reset();
    }
    report_percentiles(state, std::move(ms));
}
BENCHMARK(BM_Launch_barepipe)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Several senders at once: commands share the writer queue and the router.
void BM_CdpRoundTripConcurrent(benchmark::State& state) {
    auto& s = shared();
    auto conn = s.browser->connection;
    const int senders = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::future<int64_t>> all;
        for (int i = 0; i < senders; ++i)
            all.push_back(s.spawn(round_trips(conn, 100)));
        for (auto& f : all)
            if (f.get() != 100) state.SkipWithError("a command failed");
    }
    state.SetItemsProcessed(state.iterations() * 100 * senders);
}
BENCHMARK(BM_CdpRoundTripConcurrent)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
