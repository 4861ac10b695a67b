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

// The pool of this process, made at first use. A child forked after the
// pool was made has none of its threads: the child forgets it (and leaks
// it, since joining threads that are not there never ends) and makes its
// own at its first use.
std::mutex g_make;
std::atomic<boost::asio::thread_pool*> g_pool{nullptr};
// The pool's threads, once it is made.
std::atomic<unsigned> g_threads{0};

void lock_make() { g_make.lock(); }
void unlock_make() { g_make.unlock(); }
void forget_in_child() {
    g_pool.store(nullptr, std::memory_order_relaxed);
    g_threads.store(0, std::memory_order_relaxed);
    g_make.unlock();
}

boost::asio::thread_pool* make_pool() {
    auto* p = make_work_pool(WorkKind::heavy).release();
    g_threads.store(work_threads(WorkKind::heavy), std::memory_order_release);
    return p;
}

}  // namespace

boost::asio::thread_pool& heavy_pool() {
    if (auto* p = g_pool.load(std::memory_order_acquire)) return *p;
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(lock_make, unlock_make, forget_in_child); });
    std::lock_guard lock(g_make);
    auto* p = g_pool.load(std::memory_order_acquire);
    if (!p) {
        p = make_pool();
        g_pool.store(p, std::memory_order_release);
    }
    return *p;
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
