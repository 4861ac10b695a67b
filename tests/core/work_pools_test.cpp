// The pools that take work off the runtime: each kind of work has threads of
// its own, so work of one kind runs while every thread of another is held
// (a script host or a curl call holds a blocking thread for long), and a
// blocking job may wait for heavy work without taking the thread it needs.

#include "core/work_pools.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "core/heavy_pool.hpp"

namespace mendrel {
namespace {

using namespace std::chrono_literals;

// The process's lane of the kind, settled when the case is over.
struct KindPool {
    explicit KindPool(WorkKind kind) : kind(kind) {}
    ~KindPool() { work_pools().settle(); }
    boost::asio::thread_pool& pool() { return work_pools().lane(kind); }

    WorkKind kind;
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
    work_pools().settle();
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

// Every lane a settle waits for: all but the background one.
constexpr WorkKind kAllKinds[] = {WorkKind::heavy, WorkKind::blocking, WorkKind::script, WorkKind::spool,
                                  WorkKind::run_end, WorkKind::live, WorkKind::guard};

// The background lane's jobs hold no executor: a settle does not wait for
// one, which may pause for seconds (a folder's removal retried).
TEST(WorkPools, SettlePassesTheBackgroundLane) {
    std::promise<void> release, started;
    boost::asio::post(work_pools().lane(WorkKind::background),
                      [held = release.get_future().share(), &started] {
                          started.set_value();
                          held.wait();
                      });
    started.get_future().wait();
    work_pools().settle();
    release.set_value();
}

// A settle waits for the jobs of every lane, and for the heavy work a job of
// another lane handed on before it ended.
TEST(WorkPools, SettleWaitsForEveryLanesJobsAndTheHeavyWorkTheyHandedOn) {
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::array<std::atomic<bool>, std::size(kAllKinds)> ended{}, handed_on_ended{};
    for (std::size_t i = 0; i < std::size(kAllKinds); ++i) {
        const WorkKind kind = kAllKinds[i];
        boost::asio::post(work_pools().lane(kind), [&, i, kind, go] {
            go.wait();
            if (kind != WorkKind::heavy)
                boost::asio::post(heavy_pool(), [&, i] { handed_on_ended[i] = true; });
            else
                handed_on_ended[i] = true;
            ended[i] = true;
        });
    }
    std::vector<bool> seen;
    std::thread settler([&] {
        work_pools().settle();
        for (std::size_t i = 0; i < std::size(kAllKinds); ++i) seen.push_back(ended[i] && handed_on_ended[i]);
    });
    release.set_value();
    settler.join();
    for (std::size_t i = 0; i < std::size(kAllKinds); ++i)
        EXPECT_TRUE(seen[i]) << "lane " << static_cast<int>(kAllKinds[i]) << " was not settled";
}

// A runtime may be made and ended inside a job of a lane (the service's,
// inside the blocking job that serves it): its settle waits for the lane's
// other threads, not for the one it runs on.
TEST(WorkPools, AJobOfEveryLaneMaySettleThemAll) {
    for (WorkKind kind : kAllKinds) {
        std::promise<void> settled;
        auto got = settled.get_future();
        boost::asio::post(work_pools().lane(kind), [&settled] {
            work_pools().settle();
            settled.set_value();
        });
        got.get();
    }
    work_pools().settle();
}

// Runs one job on every lane and settles them all.
bool a_job_on_every_lane() {
    for (WorkKind kind : kAllKinds) {
        std::promise<int> done;
        auto got = done.get_future();
        boost::asio::post(work_pools().lane(kind), [&done] { done.set_value(7); });
        if (got.get() != 7) return false;
    }
    work_pools().settle();
    return true;
}

// A child forked once every lane was made has none of their threads: it
// makes lanes of its own, of every kind, with heavy work still niced.
TEST(WorkPools, AChildForkedAfterEveryLaneWasMadeMakesItsOwnLanes) {
    ASSERT_TRUE(a_job_on_every_lane());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A child stuck on the parent's absent threads is ended by the
        // alarm and seen below as killed.
        ::alarm(20);
        const bool fresh = a_job_on_every_lane() && nice_in(heavy_pool()) == 5;
        ::_exit(fresh ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's lanes are as they were.
    EXPECT_TRUE(a_job_on_every_lane());
}

}  // namespace
}  // namespace mendrel
