// The process's runtime: work goes on when one task or handler fails by an
// exception; the failure is logged, never the end of the process. The main
// task's branches take turns, so one branch's end cancels the other cleanly.
// A browser's answer resumes its command on the thread that read it. A task
// that waits on blocking work does not hold back the work it started.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "agent/runtime.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/clock_sleepers.hpp"
#include "core/error.hpp"
#include "core/off_runtime.hpp"
#include "core/task.hpp"
#include "desktop/worker/worker_main.hpp"
#include "platform/process.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> failing_task() {
    throw Error("the far side vanished");
    co_return;
}

asio::awaitable<int> answer() { co_return 42; }

// The runtime's threads and every lane of work are sized from the processors
// platform says the process may use (here its stand-in for the machine).
TEST(Runtime, ItAndTheLanesOfWorkAreSizedForTheUsableProcessors) {
    for (const unsigned cores : {3u, 7u}) {
        test::EnvGuard env{{"MENDREL_SIM_CORES", std::to_string(cores)}};
        Runtime rt;
        EXPECT_EQ(rt.threads(), cores);
        EXPECT_EQ(work_pools().processors(), cores);
        for (WorkKind kind : {WorkKind::heavy, WorkKind::blocking, WorkKind::script, WorkKind::spool, WorkKind::run_end,
                              WorkKind::live, WorkKind::guard, WorkKind::background})
            EXPECT_EQ(work_threads(kind), work_threads(kind, cores));
    }
}

TEST(Runtime, AnExceptionEndsOnlyTheWorkThatThrewIt) {
    test::LogCapture sink("error");
    Runtime rt;
    // A handler that throws leaves the runtime's run loop (as a field too
    // large for the HTTP layer once did from inside a read).
    std::promise<void> thrown;
    asio::post(rt.io(), [&] {
        thrown.set_value();
        throw std::length_error("field value too large");
    });
    thrown.get_future().wait();
    // A spawned task that fails, and a detached one.
    TaskHandle task = spawn_task(rt.io().get_executor(), failing_task());
    asio::co_spawn(rt.io(), failing_task(), log_task_failure);
    auto lines = sink.wait_for(3);
    ASSERT_EQ(lines.size(), 3u);
    std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.find("error=")) < b.substr(b.find("error="));
    });
    EXPECT_NE(lines[0].find("mdr_core::task: a task ended with an error error=field value too large"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("a task ended with an error error=the far side vanished"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("a task ended with an error error=the far side vanished"), std::string::npos) << lines[2];
    // Every worker thread still serves.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(asio::co_spawn(rt.io(), answer(), asio::use_future).get(), 42);
    rt.block_on([]() -> asio::awaitable<void> { co_return; }());
}

struct Turns {
    std::atomic<int> inside{0};
    std::atomic<int> arrived{0};
    std::atomic<bool> overlapped{false};
};

// Steps through a section that must never run beside the other branch's,
// giving way before each step; `steps` of 0 goes on until cancelled. With
// `meet`, the first step waits a moment inside the section for the other
// branch to arrive, which it can only do when the two run side by side.
asio::awaitable<void> take_turns(Turns& t, int steps, bool meet) {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; steps == 0 || i < steps; ++i) {
        co_await asio::post(ex, asio::use_awaitable);
        if (t.inside.fetch_add(1) != 0) t.overlapped = true;
        if (meet && i == 0) {
            t.arrived.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (t.arrived.load() < 2 && std::chrono::steady_clock::now() < until) {
            }
        }
        t.inside.fetch_sub(1);
    }
}

TEST(Runtime, TheMainTasksBranchesTakeTurnsAndTheFirstToEndCancelsTheOther) {
    using namespace asio::experimental::awaitable_operators;
    Runtime rt;
    Turns turns;
    int ended = 0;
    rt.block_on([](Turns& t, int& ended) -> asio::awaitable<void> {
        for (int round = 0; round < 200; ++round) {
            auto first = co_await (take_turns(t, 0, round == 0) || take_turns(t, round % 7 + 1, round == 0));
            if (first.index() == 1) ++ended;
        }
    }(turns, ended));
    EXPECT_FALSE(turns.overlapped);
    EXPECT_EQ(ended, 200);
}

// Sends the request line once, whoever comes first.
void send_request_once(std::atomic<bool>& sent, int fd) {
    if (sent.exchange(true)) return;
    const std::string line = "{\"id\":1}\n";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// The desktop worker's wait for its next request, by a task that first
// starts the writer of that request and tells it to go on: the writer's
// resumption is queued by this task's thread, which then waits on the read.
asio::awaitable<std::string> read_after_starting_writer(Runtime& rt, asio::strand<asio::io_context::executor_type> writer,
                                                        std::atomic<bool>& sent, const platform::UniqueFd& in, int out) {
    Channel<bool> go;
    asio::co_spawn(
        writer,
        [go, &sent, out]() -> asio::awaitable<void> {
            if (!co_await go.receive()) co_return;
            co_await Clock::sleep(std::chrono::seconds(1));
            send_request_once(sent, out);
        },
        asio::detached);
    go.send(true);
    std::string buffer;
    auto read = co_await off_runtime(rt.blocking(), [&] { return desktop::read_request_line(in, buffer); });
    co_return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : std::string("(no line)");
}

// A runtime thread keeps the work its handler starts to itself until the
// handler returns. The read that waits for the worker's next request goes
// to the blocking pool, so the writer its task started before still runs:
// it sleeps, the clock moves, the request arrives.
TEST(Runtime, ATaskWaitingForTheWorkersNextRequestLetsTheWorkItStartedGoOn) {
    Clock::use_test_time();
    auto requests = platform::make_pipe();
    std::atomic<bool> sent{false};
    Runtime rt;
    auto writer = asio::make_strand(rt.io());
    auto line = asio::co_spawn(asio::make_strand(rt.io()),
                               read_after_starting_writer(rt, writer, sent, requests.read, requests.write.get()),
                               asio::use_future);
    const bool writer_ran = wait_for_sleepers_on(asio::any_io_executor(writer), 1, std::chrono::seconds(30));
    EXPECT_TRUE(writer_ran) << "the writer never started: the reading task blocked its thread";
    Clock::advance(std::chrono::seconds(1));
    // Ends the read of a failed run, so that the test ends.
    if (!writer_ran) send_request_once(sent, requests.write.get());
    EXPECT_EQ(line.get(), "{\"id\":1}");
}

}  // namespace
}  // namespace mendrel::agent
