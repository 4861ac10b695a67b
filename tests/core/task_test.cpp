// Spawned tasks: one ended by its abort has not failed and logs nothing;
// one that fails is logged once.

#include "core/task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/error.hpp"
#include "support/log_capture.hpp"

namespace mendrel {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> wait_an_hour(asio::any_io_executor ex) {
    asio::steady_timer timer(ex, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> fail(asio::any_io_executor ex) {
    asio::steady_timer timer(ex, std::chrono::milliseconds(0));
    co_await timer.async_wait(asio::use_awaitable);
    throw Error("the page broke");
}

TEST(Tasks, AnAbortedTaskHasNotFailedAFailedOneIsLogged) {
    test::LogCapture logs("info");
    asio::io_context ctx;
    TaskHandle aborted = spawn_task(ctx.get_executor(), wait_an_hour(ctx.get_executor()));
    TaskHandle failed = spawn_task(ctx.get_executor(), fail(ctx.get_executor()));
    ctx.poll();  // both have started; the first waits
    aborted.abort();
    ctx.run();  // until both have ended
    EXPECT_TRUE(aborted.finished());
    EXPECT_TRUE(failed.finished());
    const auto lines = logs.lines();
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("a task ended with an error") != std::string::npos; }),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("the page broke") != std::string::npos; }));
}

}  // namespace
}  // namespace mendrel
