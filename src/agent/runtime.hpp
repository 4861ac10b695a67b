#pragma once
// The process's one asynchronous runtime: an io_context run by one thread per
// processor the process may use (platform::usable_processors); blocking work
// goes to the process's blocking lane (core/work_pools.hpp), whose lanes it
// sizes for the same processors.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/error.hpp"
#include "core/work_pools.hpp"

namespace mendrel::agent {

class Runtime {
public:
    // Builds the runtime (starts its threads); throws std::system_error when
    // the system refuses them.
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    // The threads that run it.
    unsigned threads() const;
    boost::asio::thread_pool& blocking() { return work_pools().lane(WorkKind::blocking); }

    // Runs `main` on the runtime and blocks the calling thread until it
    // completes (an exception leaving it is rethrown here).
    void block_on(boost::asio::awaitable<void> main);

private:
    void work();

    // Handlers must not wait in a plain call: off_runtime hands such a call
    // to the blocking lane.
    //
    // The hint of one keeps what a handler starts on the thread that runs
    // it, and lets the thread that saw a descriptor ready go back to the
    // poll itself: a browser's answer is then read, routed and its command
    // resumed on one thread, and the next answer is waited for there too,
    // instead of each poll waking another sleeping thread. The other
    // threads still take what the blocking pool and other outside threads
    // hand in.
    boost::asio::io_context io_{1};
    struct Workers;
    std::unique_ptr<Workers> workers_;
};

// Awaits `work` and gives the error that ended it (any other exception as
// an Error with its text), or none when it returned.
boost::asio::awaitable<std::optional<Error>> guarded(boost::asio::awaitable<void> work);

}  // namespace mendrel::agent
