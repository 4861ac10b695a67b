#include "core/heavy_pool.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <latch>
#include <thread>

#include <boost/asio/post.hpp>

namespace mendrel {

namespace {

// Below the runtime's threads: where the processors are all busy, an
// answer a run waits for goes before another run's search.
constexpr int kHeavyNice = 5;

// The pool's threads, once it is made.
std::atomic<unsigned> g_threads{0};

}  // namespace

boost::asio::thread_pool& heavy_pool() {
    static auto* pool = [] {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        auto* p = new boost::asio::thread_pool(n);
        // One job per thread, each held until all have started, so that
        // every thread lowers its own priority once.
        auto* started = new std::latch(n);
        for (unsigned i = 0; i < n; ++i)
            boost::asio::post(*p, [started] {
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kHeavyNice);
                started->arrive_and_wait();
            });
        g_threads.store(n, std::memory_order_release);
        return p;
    }();
    return *pool;
}

void heavy_pool_settle() {
    const unsigned n = g_threads.load(std::memory_order_acquire);
    if (n == 0) return;
    // One job per thread, each held until all have started: by then every
    // thread has finished what it ran before, wholly.
    auto all = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(n) + 1);
    for (unsigned i = 0; i < n; ++i) boost::asio::post(heavy_pool(), [all] { all->arrive_and_wait(); });
    all->arrive_and_wait();
}

}  // namespace mendrel
