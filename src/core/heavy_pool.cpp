#include "core/heavy_pool.hpp"

#include <pthread.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>

#include "core/work_pools.hpp"

namespace mendrel {

namespace {

// A pool of this process, made at first use. A child forked after the pool
// was made has none of its threads: the child forgets it (and leaks it,
// since joining threads that are not there never ends) and makes its own at
// its first use.
struct LazyPool {
    WorkKind kind;
    std::mutex make;
    std::atomic<boost::asio::thread_pool*> pool{nullptr};
    // The pool's threads, once it is made.
    std::atomic<unsigned> threads{0};

    boost::asio::thread_pool& get() {
        if (auto* p = pool.load(std::memory_order_acquire)) return *p;
        std::lock_guard lock(make);
        auto* p = pool.load(std::memory_order_acquire);
        if (!p) {
            p = make_work_pool(kind).release();
            threads.store(work_threads(kind), std::memory_order_release);
            pool.store(p, std::memory_order_release);
        }
        return *p;
    }

    void settle() {
        const unsigned n = threads.load(std::memory_order_acquire);
        if (n == 0) return;
        // One job per thread, each held until all have started: by then
        // every thread has finished what it ran before, wholly.
        auto all = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(n) + 1);
        for (unsigned i = 0; i < n; ++i) boost::asio::post(get(), [all] { all->arrive_and_wait(); });
        all->arrive_and_wait();
    }

    void forget() {
        pool.store(nullptr, std::memory_order_relaxed);
        threads.store(0, std::memory_order_relaxed);
    }
};

LazyPool g_heavy{WorkKind::heavy};
LazyPool g_run_end{WorkKind::run_end};

void lock_make() {
    g_heavy.make.lock();
    g_run_end.make.lock();
}
void unlock_make() {
    g_run_end.make.unlock();
    g_heavy.make.unlock();
}
void forget_in_child() {
    g_heavy.forget();
    g_run_end.forget();
    unlock_make();
}

LazyPool& registered(LazyPool& pool) {
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(lock_make, unlock_make, forget_in_child); });
    return pool;
}

}  // namespace

boost::asio::thread_pool& heavy_pool() { return registered(g_heavy).get(); }

boost::asio::thread_pool& run_end_pool() { return registered(g_run_end).get(); }

void heavy_pool_settle() {
    g_heavy.settle();
    g_run_end.settle();
}

}  // namespace mendrel
