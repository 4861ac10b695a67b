#pragma once
// A runtime for tests: an io_context on two threads of its own, kept alive
// until the runtime ends. A coroutine run here has a strand of its own, as
// the agent's main task has, so the branches of a `||` in it take turns.

#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace mendrel::testing {

class Runtime {
public:
    Runtime() : guard_(ctx_.get_executor()) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ctx_.run(); });
    }
    ~Runtime() {
        guard_.reset();
        ctx_.stop();
        for (auto& t : threads_) t.join();
    }
    boost::asio::io_context::executor_type executor() { return ctx_.get_executor(); }
    // Runs the coroutine here and waits for its end.
    template <class T>
    T run(boost::asio::awaitable<T> aw) {
        return boost::asio::co_spawn(boost::asio::make_strand(ctx_), std::move(aw), boost::asio::use_future).get();
    }

private:
    boost::asio::io_context ctx_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace mendrel::testing
