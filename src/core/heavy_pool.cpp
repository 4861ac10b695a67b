#include "core/heavy_pool.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <thread>

#include <boost/asio/post.hpp>

namespace mendrel {

namespace {

// Below the runtime's threads: where the processors are all busy, an
// answer a run waits for goes before another run's search.
constexpr int kHeavyNice = 5;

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
        return p;
    }();
    return *pool;
}

}  // namespace mendrel
