// The process's runtime: work goes on when one task or handler fails by an
// exception; the failure is logged, never the end of the process.

#include <algorithm>
#include <future>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "agent/runtime.hpp"
#include "core/error.hpp"
#include "core/task.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> failing_task() {
    throw Error("the far side vanished");
    co_return;
}

asio::awaitable<int> answer() { co_return 42; }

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

}  // namespace
}  // namespace mendrel::agent
