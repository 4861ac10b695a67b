#include "core/work_pools.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <memory>
#include <thread>

#include <boost/asio/post.hpp>

#include "core/no_destructor.hpp"

namespace mendrel {

namespace {

// Below the runtime's threads: where the processors are all busy, an
// answer a run waits for goes before another run's search.
constexpr int kHeavyNice = 5;

// A new pool of that kind, its threads started and, for heavy work, at the
// lower priority.
boost::asio::thread_pool* make_pool(WorkKind kind) {
    const unsigned n = work_threads(kind);
    auto pool = std::make_unique<boost::asio::thread_pool>(n);
    if (kind == WorkKind::heavy) {
        // One job per thread, each held until all have started, so that
        // every thread lowers its own priority once.
        auto started = std::make_shared<std::latch>(n);
        for (unsigned i = 0; i < n; ++i)
            boost::asio::post(*pool, [started] {
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kHeavyNice);
                started->arrive_and_wait();
            });
    }
    return pool.release();
}

// The order lanes settle in: those whose jobs may hand work on to heavy work
// first. Every lane but the background one, whose jobs hold no executor.
constexpr WorkKind kSettleOrder[] = {WorkKind::live,     WorkKind::guard,   WorkKind::script, WorkKind::spool,
                                     WorkKind::blocking, WorkKind::run_end, WorkKind::heavy};
static_assert(std::size(kSettleOrder) + 1 == kWorkKinds);

// The process's lanes, for the fork handlers (set before they are
// registered).
WorkPools* g_pools = nullptr;

}  // namespace

unsigned work_threads(WorkKind kind, unsigned cpus) {
    switch (kind) {
        case WorkKind::heavy: return std::max(2u, cpus);
        case WorkKind::blocking: return std::max(4u, cpus);
        // A host is held for a whole script, most of it waiting on the page.
        case WorkKind::script: return std::max(4u, 2 * cpus);
        case WorkKind::spool: return 2;
        case WorkKind::run_end: return std::max(2u, cpus / 2);
        case WorkKind::live: return 1;
        case WorkKind::guard: return 2;
        case WorkKind::background: return 4;
    }
    return 2;
}

unsigned work_threads(WorkKind kind) { return work_threads(kind, work_pools().processors()); }

void WorkPools::set_processors(unsigned processors) {
    processors_.store(std::max(1u, processors), std::memory_order_release);
}

WorkPools& WorkPools::process() {
    // Never destroyed: a lane's threads may still be running at exit.
    static NoDestructor<WorkPools> pools;
    // Registered once, after the pools are made.
    static const bool forks_handled = [] {
        g_pools = &*pools;
        ::pthread_atfork(lock_all, unlock_all, forget_in_child);
        return true;
    }();
    (void)forks_handled;
    return *pools;
}

boost::asio::thread_pool& WorkPools::lane(WorkKind kind) {
    Lane& l = lanes_[static_cast<std::size_t>(kind)];
    if (auto* p = l.pool.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(l.make);
    auto* p = l.pool.load(std::memory_order_acquire);
    if (!p) {
        p = make_pool(kind);
        l.threads.store(work_threads(kind), std::memory_order_release);
        l.pool.store(p, std::memory_order_release);
    }
    return *p;
}

void WorkPools::settle(WorkKind kind) {
    const unsigned n = lanes_[static_cast<std::size_t>(kind)].threads.load(std::memory_order_acquire);
    if (n == 0) return;
    auto& pool = lane(kind);
    // A job of the lane that settles it (a runtime made and ended inside a
    // blocking job) waits for the lane's other threads only.
    const unsigned others = pool.get_executor().running_in_this_thread() ? n - 1 : n;
    // One job per other thread, each held until all have started: by then
    // every thread has finished what it ran before, wholly.
    auto all = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(others) + 1);
    for (unsigned i = 0; i < others; ++i) boost::asio::post(pool, [all] { all->arrive_and_wait(); });
    all->arrive_and_wait();
}

void WorkPools::settle() {
    for (WorkKind kind : kSettleOrder) settle(kind);
}

// Around a fork no lane is half made: the child sees each either made or
// not, and forgets the made ones.
void WorkPools::lock_all() {
    for (Lane& l : g_pools->lanes_) l.make.lock();
}

void WorkPools::unlock_all() {
    auto& lanes = g_pools->lanes_;
    for (auto l = lanes.rbegin(); l != lanes.rend(); ++l) l->make.unlock();
}

void WorkPools::forget_in_child() {
    for (Lane& l : g_pools->lanes_) {
        l.pool.store(nullptr, std::memory_order_relaxed);
        l.threads.store(0, std::memory_order_relaxed);
    }
    unlock_all();
}

}  // namespace mendrel
