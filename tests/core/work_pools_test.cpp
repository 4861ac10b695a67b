// The pools that take work off the runtime: each kind of work has threads of
// its own, so work of one kind runs while every thread of another is held
// (a script host or a curl call holds a blocking thread for long), and a
// blocking job may wait for heavy work without taking the thread it needs.

#include "core/work_pools.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <boost/asio/post.hpp>

#include "core/heavy_pool.hpp"

namespace mendrel {
namespace {

using namespace std::chrono_literals;

// A pool of the kind: the process's heavy pool, or a new one.
struct KindPool {
    explicit KindPool(WorkKind kind) : kind(kind) {
        if (kind != WorkKind::heavy) owned = make_work_pool(kind);
    }
    ~KindPool() {
        if (!owned) heavy_pool_settle();
    }
    boost::asio::thread_pool& pool() { return owned ? *owned : heavy_pool(); }

    WorkKind kind;
    std::unique_ptr<boost::asio::thread_pool> owned;
};

// Holds every thread of `pool` until `release` is set; gives once all are held.
void hold_all(boost::asio::thread_pool& pool, unsigned threads, std::shared_future<void> release) {
    std::vector<std::future<void>> held;
    for (unsigned i = 0; i < threads; ++i) {
        auto started = std::make_shared<std::promise<void>>();
        held.push_back(started->get_future());
        boost::asio::post(pool, [started, release] {
            started->set_value();
            release.wait();
        });
    }
    for (auto& h : held) h.wait();
}

TEST(WorkPools, WorkOfOneKindRunsWhileEveryThreadOfAnotherIsHeld) {
    const std::pair<WorkKind, WorkKind> cases[] = {
        {WorkKind::blocking, WorkKind::heavy},
        {WorkKind::script, WorkKind::heavy},
        {WorkKind::heavy, WorkKind::blocking},
        {WorkKind::heavy, WorkKind::script},
        {WorkKind::spool, WorkKind::blocking},
        {WorkKind::heavy, WorkKind::run_end},
    };
    for (const auto& [busy_kind, other_kind] : cases) {
        KindPool busy(busy_kind), other(other_kind);
        std::promise<void> release;
        hold_all(busy.pool(), work_threads(busy_kind), release.get_future().share());

        std::promise<int> done;
        auto got = done.get_future();
        boost::asio::post(other.pool(), [&done] { done.set_value(7); });
        const bool ran = got.wait_for(30s) == std::future_status::ready;
        release.set_value();
        EXPECT_TRUE(ran) << static_cast<int>(other_kind) << " waited for " << static_cast<int>(busy_kind);
        if (!ran) got.wait();
    }
}

int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

int nice_in(boost::asio::thread_pool& pool) {
    std::promise<int> nice;
    auto got = nice.get_future();
    boost::asio::post(pool, [&nice] { nice.set_value(own_nice()); });
    return got.get();
}

// Heavy work yields to the runtime's threads; the work that ends a run, on
// the way to its deadline, does not.
TEST(WorkPools, HeavyWorkRunsBelowTheRuntimeAndARunsEndAtItsPriority) {
    const int runtime = own_nice();
    ASSERT_LT(runtime, 5) << "the tests run at the default priority";
    EXPECT_EQ(nice_in(heavy_pool()), 5);
    EXPECT_EQ(nice_in(run_end_pool()), runtime);
    heavy_pool_settle();
}

// Every blocking thread waits for heavy work at once: none of them holds a
// thread the heavy work needs.
TEST(WorkPools, EveryBlockingThreadMayWaitForHeavyWork) {
    KindPool blocking(WorkKind::blocking), heavy(WorkKind::heavy);
    const unsigned n = work_threads(WorkKind::blocking);
    std::vector<std::future<int>> results;
    for (unsigned i = 0; i < n; ++i) {
        auto result = std::make_shared<std::promise<int>>();
        results.push_back(result->get_future());
        boost::asio::post(blocking.pool(), [result, &heavy, i] {
            std::promise<int> inner;
            auto value = inner.get_future();
            boost::asio::post(heavy.pool(), [&inner, i] { inner.set_value(static_cast<int>(i)); });
            result->set_value(value.get());
        });
    }
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(results[i].get(), static_cast<int>(i));
}

}  // namespace
}  // namespace mendrel
