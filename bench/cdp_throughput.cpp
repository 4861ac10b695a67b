// DevTools message throughput over the pipes of a real headless browser:
// round trips of one command and its answer per second, one at a time and
// with many commands in flight.

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "runner/browser/browser.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;

std::string chromium_path() {
    if (const char* p = std::getenv("MENDREL_CHROMIUM"); p && *p) return p;
    return "/usr/lib/chromium/chromium";
}

// One browser for the whole program, on a small runtime of its own.
struct Shared {
    boost::asio::io_context ctx;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
    std::vector<std::thread> threads;
    std::unique_ptr<BrowserProcess> browser;

    Shared() {
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ctx.run(); });
        BrowserLaunchOptions o;
        o.chromium = chromium_path();
        o.no_sandbox = true;
        o.chromium_args = {"--disable-gpu", "--log-level=3"};
        browser = boost::asio::co_spawn(ctx, launch_browser(o), boost::asio::use_future).get();
    }
    ~Shared() {
        auto profile = browser->profile_dir;
        boost::asio::co_spawn(ctx, close_browser(std::move(browser)), boost::asio::use_future).get();
        // The folders go on a thread of their own; let it finish.
        for (int i = 0; i < 100 && std::filesystem::exists(profile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        guard.reset();
        ctx.stop();
        for (auto& t : threads) t.join();
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

boost::asio::awaitable<int64_t> round_trips(std::shared_ptr<CdpConnection> conn, int64_t n) {
    int64_t ok = 0;
    for (int64_t i = 0; i < n; ++i) {
        auto r = co_await conn->send("Browser.getVersion", json::Json::object());
        if (r.ok()) ++ok;
    }
    co_return ok;
}

void BM_CdpRoundTrip(benchmark::State& state) {
    auto& s = shared();
    auto conn = s.browser->connection;
    for (auto _ : state) {
        auto ok = boost::asio::co_spawn(s.ctx, round_trips(conn, 100), boost::asio::use_future).get();
        if (ok != 100) state.SkipWithError("a command failed");
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_CdpRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// Several senders at once: commands share the writer queue and the router.
void BM_CdpRoundTripConcurrent(benchmark::State& state) {
    auto& s = shared();
    auto conn = s.browser->connection;
    const int senders = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::future<int64_t>> all;
        for (int i = 0; i < senders; ++i)
            all.push_back(boost::asio::co_spawn(s.ctx, round_trips(conn, 100), boost::asio::use_future));
        for (auto& f : all)
            if (f.get() != 100) state.SkipWithError("a command failed");
    }
    state.SetItemsProcessed(state.iterations() * 100 * senders);
}
BENCHMARK(BM_CdpRoundTripConcurrent)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
