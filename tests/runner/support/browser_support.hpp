#pragma once
// Shared helpers of the runner tests: the browser to launch and a way to run
// a coroutine to its end on a private runtime.

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace mendrel::test {

inline std::string chromium_path() {
    if (const char* p = std::getenv("MENDREL_CHROMIUM"); p && *p) return p;
    return "/usr/lib/chromium/chromium";
}

// Switches every test browser gets (headless as root, quiet).
inline std::vector<std::string> quiet_browser_args() {
    return {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--log-level=3"};
}

// A runtime of a few threads for one test. A coroutine run here has a
// strand of its own, as the agent's tasks have: the branches of a `||` in it
// then take turns. On the bare threads the winner's cancellation reached the
// other branch while that one ran on another thread, and could be lost there
// or break its timer's wait, leaving the `||` waiting for good.
class Runtime {
public:
    explicit Runtime(int threads = 2) : guard_(ctx_.get_executor()) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ctx_.run(); });
    }
    ~Runtime() {
        guard_.reset();
        ctx_.stop();
        for (auto& t : threads_) t.join();
    }
    boost::asio::io_context& ctx() { return ctx_; }
    auto executor() { return ctx_.get_executor(); }

    // Runs the coroutine on a strand of the runtime and waits for its result.
    template <class T>
    T run(boost::asio::awaitable<T> aw) {
        return boost::asio::co_spawn(boost::asio::make_strand(ctx_), std::move(aw), boost::asio::use_future).get();
    }

private:
    boost::asio::io_context ctx_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace mendrel::test
