// Work handed to a pool: a task cancelled while the work runs waits for it,
// then ends; the pool's thread, where nothing catches, sees no exception.

#include "core/off_runtime.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

namespace mendrel {
namespace {

namespace asio = boost::asio;

TEST(OffRuntime, ATaskCancelledWhileItsWorkRunsEndsAfterTheWorkAndThePoolThreadSurvives) {
    asio::io_context io;
    // Two threads: the cancellation reaches the pool's side on the free one
    // while the work holds the other.
    asio::thread_pool pool(2);
    asio::cancellation_signal cancel;
    std::promise<void> started, release;
    bool work_done = false;
    std::exception_ptr ended;
    bool finished = false;
    auto release_wait = release.get_future().share();
    auto task = [&]() -> asio::awaitable<void> {
        co_await off_runtime(pool, [&] {
            started.set_value();
            release_wait.wait();
            work_done = true;
            return 1;
        });
    };
    asio::co_spawn(io, task(), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                       ended = e;
                       finished = true;
                   }));
    io.poll();
    started.get_future().wait();
    // Cancelled on the task's own thread (this one: the only one running io)
    // while the work is still running on the pool.
    cancel.emit(asio::cancellation_type::terminal);
    // Whatever the cancellation queued on the pool has run once this has.
    std::promise<void> passed;
    asio::post(pool, [&] { passed.set_value(); });
    passed.get_future().wait();
    release.set_value();
    io.run();  // the work's answer comes back, and the task ends
    pool.join();
    EXPECT_TRUE(work_done);
    ASSERT_TRUE(finished);
    // Nothing after the work to stop at: the task simply ends.
    EXPECT_FALSE(ended);
}

TEST(OffRuntime, GivesTheWorksResultOrItsException) {
    asio::io_context io;
    asio::thread_pool pool(1);
    int answer = 0;
    std::string failure;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            answer = co_await off_runtime(pool, [] { return 42; });
            try {
                co_await off_runtime(pool, []() -> int { throw std::runtime_error("no disk"); });
            } catch (const std::runtime_error& e) {
                failure = e.what();
            }
        },
        asio::detached);
    io.run();
    pool.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(failure, "no disk");
}

}  // namespace
}  // namespace mendrel
