// The runner tests' runtime: a coroutine it runs, and the branches it awaits
// together (`||`, `&&`), run on one strand, so that the branches never run at
// the same time on its two threads.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runner/support/browser_support.hpp"

namespace mendrel::test {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Whether the calling coroutine runs on a strand that holds this thread now.
asio::awaitable<bool> on_own_strand() {
    auto ex = co_await asio::this_coro::executor;
    const auto* strand = ex.target<asio::strand<asio::io_context::executor_type>>();
    co_return strand && strand->running_in_this_thread();
}

asio::awaitable<bool> branch_on_strand() {
    const bool before = co_await on_own_strand();
    auto ex = co_await asio::this_coro::executor;
    co_await asio::post(ex, asio::use_awaitable);
    const bool after = co_await on_own_strand();
    co_return before && after;
}

TEST(TestRuntime, ACoroutineAndTheBranchesItAwaitsTogetherHoldAStrand) {
    Runtime rt(2);
    auto main = []() -> asio::awaitable<std::vector<bool>> {
        std::vector<bool> seen;
        seen.push_back(co_await on_own_strand());
        auto first = branch_on_strand();
        auto second = branch_on_strand();
        auto raced = co_await (std::move(first) && std::move(second));
        seen.push_back(std::get<0>(raced));
        seen.push_back(std::get<1>(raced));
        co_return seen;
    };
    EXPECT_EQ(rt.run(main()), (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace mendrel::test
