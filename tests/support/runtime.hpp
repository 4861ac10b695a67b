#pragma once
// The runtime of every test that runs coroutines: an io_context on threads
// of its own (two unless told), kept alive until the runtime ends. A
// coroutine started here has a strand of its own, as the agent's tasks
// have: the branches of a `||` in it then take turns. On the bare threads
// the winner's cancellation reached the other branch while that one ran on
// another thread, and could be lost there or break its timer's wait,
// leaving the `||` waiting for good.

#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace mendrel::test {

class Runtime {
public:
    explicit Runtime(int threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& ctx() { return ctx_; }
    boost::asio::io_context::executor_type executor() { return ctx_.get_executor(); }

    // Starts the coroutine on a strand of its own; the future gives its result.
    template <class T>
    std::future<T> spawn(boost::asio::awaitable<T> aw) {
        return boost::asio::co_spawn(boost::asio::make_strand(ctx_), std::move(aw), boost::asio::use_future);
    }
    // Runs the coroutine on a strand of its own and waits for its result.
    template <class T>
    T run(boost::asio::awaitable<T> aw) {
        return spawn(std::move(aw)).get();
    }

    // Ends the threads, once: for a fixture whose runtime must stop before
    // what the runtime's work uses goes away.
    void stop();

private:
    boost::asio::io_context ctx_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace mendrel::test
