// The runtime's watchdog: a handler that keeps its thread busy past 20 ms is
// reported with the work it named (or as unnamed work), as is one whose
// named work waits that long; quick handlers, and a thread that only sleeps
// until its timer is due, are not.

#include "core/handler_watch.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace mendrel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Keeps the processor busy for `d` of this thread's own time, however
// loaded the machine is.
void spin(std::chrono::nanoseconds d) {
    auto cpu = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    };
    const auto until = cpu() + d;
    while (cpu() < until) {
    }
}

// One watched runtime thread.
struct Watched {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] { run_watched(io); }};

    Watched() { clear_held_reports_for_testing(); }
    ~Watched() {
        guard.reset();
        io.stop();
        thread.join();
    }

    // Posts `fn` and waits until it has run.
    template <class Fn>
    void run(Fn fn) {
        std::promise<void> done;
        asio::post(io, [&] {
            fn();
            done.set_value();
        });
        done.get_future().get();
    }
};

TEST(HandlerWatch, AHandlerHoldingItsThreadIsReportedWithItsWork) {
    Watched w;
    w.run([] {
        const HeldWork outer("decoding a PNG");
        {
            const HeldWork inner("cropping an image");
            spin(30ms);
        }
    });
    w.run([] { spin(30ms); });
    w.run([] {
        const HeldWork held("syncing a folder");
        std::this_thread::sleep_for(30ms);  // a wait on the disk, standing in
    });
    w.run([] {
        const NamedWork named("reading the browser's messages");
        spin(30ms);
    });
    // Reported once the handler has returned: the next one is posted after.
    w.run([] {});
    auto reports = held_reports_for_testing();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].what, "decoding a PNG");  // the first work the handler named
    EXPECT_GE(reports[0].held, 30ms);
    EXPECT_EQ(reports[1].what, "unnamed work");  // a name does not outlive its handler
    EXPECT_EQ(reports[2].what, "syncing a folder");
    EXPECT_GE(reports[2].held, 30ms);
    EXPECT_EQ(reports[3].what, "reading the browser's messages");
    EXPECT_EQ(held_report_count_for_testing(), 4u);
}

TEST(HandlerWatch, QuickHandlersAndSleepsAreNotReported) {
    Watched w;
    for (int i = 0; i < 100; ++i) {
        w.run([] { spin(1ms); });
        w.run([] { const HeldWork held("matching a template"); });
    }
    // The thread sleeps in the reactor until the timer is due; that is no
    // handler's time.
    auto waited = asio::co_spawn(
        w.io,
        []() -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor, 60ms);
            co_await t.async_wait(asio::use_awaitable);
        },
        asio::use_future);
    waited.get();
    w.run([] {});
    EXPECT_EQ(held_report_count_for_testing(), 0u);
    EXPECT_TRUE(held_reports_for_testing().empty());
}

// On a busy machine a quick handler may wait for a processor: its wall time
// is long, but the processor time the quick handlers before it used is not
// its own.
TEST(HandlerWatch, AHandlerIsNotChargedTheQuickOnesBeforeIt) {
    Watched w;
    for (int i = 0; i < 100; ++i) w.run([] { spin(std::chrono::microseconds(400)); });
    w.run([] { std::this_thread::sleep_for(30ms); });  // waiting, standing in
    // Named work that only uses the processor is charged that, not its
    // scope's wall time.
    w.run([] {
        const NamedWork named("reading the browser's messages");
        std::this_thread::sleep_for(30ms);
    });
    w.run([] {});
    EXPECT_EQ(held_report_count_for_testing(), 0u);
}

// Slow work named on a runtime thread is listed however quickly it went,
// each name once; named off the runtime it is not.
TEST(HandlerWatch, WorkNamedOnTheRuntimeIsListedHoweverQuick) {
    Watched w;
    for (int i = 0; i < 3; ++i)
        w.run([] {
            const HeldWork held("decoding a PNG");
            const HeldWork inner("cropping an image");
        });
    std::thread([] { const HeldWork held("matching a template"); }).join();
    EXPECT_EQ(held_work_on_runtime_for_testing(), (std::vector<std::string>{"decoding a PNG", "cropping an image"}));
    EXPECT_EQ(held_report_count_for_testing(), 0u);
    clear_held_reports_for_testing();
    EXPECT_TRUE(held_work_on_runtime_for_testing().empty());
}

TEST(HandlerWatch, RunsUntilStoppedAndLetsAHandlersExceptionOut) {
    asio::io_context io;
    asio::post(io, [] { throw std::runtime_error("boom"); });
    EXPECT_THROW(run_watched(io), std::runtime_error);
    io.restart();  // out of work once the handler left, as after io.run()
    bool ran = false;
    asio::post(io, [&] { ran = true; });
    run_watched(io);  // out of work: returns
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace mendrel
