// The worker link's round trip: one `notice` through WorkerClient to a
// child that answers at once, against the same bytes over a bare blocking
// pipe to the same child.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop/client.hpp"
#include "platform/process.hpp"
#include "platform/simulated/sessions.hpp"

namespace asio = boost::asio;
using namespace mendrel;

namespace {

// The child program is looked for beside the benchmark's own executable, and both benchmarks start
// this same one.
std::string stand_in() { return (platform::current_exe().parent_path() / "mendrel-stand-in-worker").string(); }

void BM_WorkerRoundTrip(benchmark::State& state) {
    // A write to a child that has died then fails with an error instead of ending the process by
    // signal.
    platform::ignore_sigpipe();
    ::unsetenv("MENDREL_STAND_IN");
    asio::io_context ctx;
    // Without the guard, run() could return before the first coroutine is spawned, and the futures
    // below would never be ready.
    auto work = asio::make_work_guard(ctx);
    std::thread runner([&] { ctx.run(); });
    auto kept = std::make_shared<desktop::KeptLineMask>();
    auto started = asio::co_spawn(ctx, desktop::start_worker(stand_in(), false, kept), asio::use_future).get();
    if (!started.ok()) {
        state.SkipWithError(desktop::link_failure_text(started.error()).c_str());
    } else {
        auto client = std::move(started).value();
        // The whole timing loop is one coroutine on the runner thread, so an iteration does not
        // include a co_spawn and a future's wake-up across threads.
        auto loop = [&]() -> asio::awaitable<void> {
            for (auto _ : state) {
                desktop::Op op = desktop::Op::Notice{"watching"};
                auto answer = co_await client->call(std::move(op));
                if (!answer.ok()) state.SkipWithError("the worker failed");
            }
        };
        asio::co_spawn(ctx, loop(), asio::use_future).get();
    }
    // The client has left scope by now, while the context was still running. The thread must be
    // joined before `ctx` goes, and a std::thread destroyed unjoined ends the program.
    work.reset();
    ctx.stop();
    runner.join();
}
// The measuring thread sleeps while the runner and the child work, so its CPU time would say
// little.
BENCHMARK(BM_WorkerRoundTrip)->UseRealTime();

void BM_WorkerRoundTrip_pipe(benchmark::State& state) {
    platform::ignore_sigpipe();
    ::unsetenv("MENDREL_STAND_IN");
    platform::SpawnOptions options;
    options.program = stand_in();
    options.args = {"desktop-worker"};
    auto p = platform::spawn_with_pipes(options);
    uint64_t id = 1;
    std::string buf;
    char chunk[8192];
    for (auto _ : state) {
        std::string line = desktop::request_line(++id, desktop::Op::Notice{"watching"});
        line.push_back('\n');
        // The pipe blocks, so a count short of the whole line is taken as a failure and not
        // retried.
        if (::write(p.stdin_write.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            state.SkipWithError("write failed");
            break;
        }
        size_t nl;
        // An answer may arrive in several pieces; they gather in `buf` until a newline completes
        // the line.
        while ((nl = buf.find('\n')) == std::string::npos) {
            ssize_t n = ::read(p.stdout_read.get(), chunk, sizeof chunk);
            // Zero means the child closed its output, so waiting on would never bring an answer.
            if (n <= 0) {
                state.SkipWithError("read failed");
                return;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
        benchmark::DoNotOptimize(buf.data());
        // Drops only the answered line and its newline. With "abc\nde", nl is 3, four bytes go and
        // "de" stays for the next round.
        buf.erase(0, nl + 1);
    }
}
BENCHMARK(BM_WorkerRoundTrip_pipe)->UseRealTime();

}  // namespace
