#include "agent/runtime.hpp"

#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>

#include "platform/allocator.hpp"
#include "core/handler_watch.hpp"
#include "core/task.hpp"
#include "core/work_pools.hpp"
#include "platform/cpus.hpp"

namespace mendrel::agent {

struct Runtime::Workers {
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
    std::vector<std::thread> threads;
};

Runtime::Runtime() {
    platform::give_back_large_blocks();
    platform::limit_heaps();
    // The runtime and every lane of work are sized from the processors the
    // process may use.
    const unsigned n = platform::usable_processors();
    work_pools().set_processors(n);
    workers_ = std::make_unique<Workers>(Workers{boost::asio::make_work_guard(io_), {}});
    for (unsigned i = 0; i < n; ++i) workers_->threads.emplace_back([this] { work(); });
}

unsigned Runtime::threads() const { return static_cast<unsigned>(workers_->threads.size()); }

// An exception thrown by a handler leaves run(); it ends that handler's work
// only (logged), and the thread goes back to serving the others. Each
// handler is timed: one that holds its thread too long is reported.
void Runtime::work() {
    for (;;) {
        try {
            run_watched(io_);
            return;
        } catch (...) {
            report_task_exception(std::current_exception());
        }
    }
}

Runtime::~Runtime() {
    workers_->guard.reset();
    io_.stop();
    for (auto& t : workers_->threads) t.join();
    // The lanes' jobs hold executors of the context about to go.
    work_pools().settle();
}

// The main task runs on a strand of its own, as spawned tasks do: the
// branches of a `||` inside it then complete and cancel each other in
// turn. On the bare pool the winner's cancellation could reach the other
// branch between two of its awaits and be lost, leaving the `||` waiting
// for a branch that never ends.
void Runtime::block_on(boost::asio::awaitable<void> main) {
    std::promise<void> done;
    auto result = done.get_future();
    boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(main), [&done](std::exception_ptr e) {
        if (e) done.set_exception(e);
        else done.set_value();
    });
    result.get();
}

boost::asio::awaitable<std::optional<Error>> guarded(boost::asio::awaitable<void> work) {
    try {
        co_await std::move(work);
    } catch (const Error& e) {
        co_return e;
    } catch (const std::exception& e) {
        co_return Error(e.what());
    }
    co_return std::nullopt;
}

}  // namespace mendrel::agent
