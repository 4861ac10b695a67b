#include "core/work_pools.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <memory>
#include <thread>

#include <boost/asio/post.hpp>

namespace mendrel {

namespace {

// Below the runtime's threads: where the processors are all busy, an
// answer a run waits for goes before another run's search.
constexpr int kHeavyNice = 5;

unsigned logical_processors() { return std::thread::hardware_concurrency(); }

}  // namespace

unsigned work_threads(WorkKind kind) {
    const unsigned cpus = logical_processors();
    switch (kind) {
        case WorkKind::heavy: return std::max(2u, cpus);
        case WorkKind::blocking: return std::max(4u, cpus);
        // A host is held for a whole script, most of it waiting on the page.
        case WorkKind::script: return std::max(4u, 2 * cpus);
        case WorkKind::spool: return 2;
        case WorkKind::run_end: return std::max(2u, cpus / 2);
    }
    return 2;
}

std::unique_ptr<boost::asio::thread_pool> make_work_pool(WorkKind kind) {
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
    return pool;
}

}  // namespace mendrel
