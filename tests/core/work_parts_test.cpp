// One job's parts done at once by a lane's free threads and the caller: each
// part once, none waiting for a thread that is held, and a part's failure
// ending the job with the parts not begun left undone.

#include "core/work_parts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace mendrel {
namespace {

// A lane whose threads are all held until release().
struct HeldLane {
    explicit HeldLane(size_t threads) : pool(threads), held(static_cast<std::ptrdiff_t>(threads)), gate(1) {
        for (size_t i = 0; i < threads; ++i)
            boost::asio::post(pool, [this] {
                held.count_down();
                gate.wait();
            });
        held.wait();
    }
    ~HeldLane() {
        release();
        pool.join();
    }
    void release() {
        if (!released.exchange(true)) gate.count_down();
    }
    boost::asio::thread_pool pool;
    std::latch held, gate;
    std::atomic<bool> released{false};
};

TEST(DoParts, EachPartIsDoneOnceByTheLaneAndTheCaller) {
    boost::asio::thread_pool lane(3);
    std::array<std::atomic<int>, 64> done{};
    do_parts(lane, done.size(), [&](size_t i) { done[i].fetch_add(1); });
    for (const auto& d : done) EXPECT_EQ(d.load(), 1);
    lane.join();
}

TEST(DoParts, ALaneWhoseThreadsAreHeldCostsNoWait) {
    // Every thread of the lane held: the caller does every part itself, in
    // turn, and returns before the lane is let go.
    HeldLane lane(2);
    const auto caller = std::this_thread::get_id();
    std::vector<size_t> order;
    do_parts(lane.pool, 4, [&](size_t i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        order.push_back(i);
    });
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3}));
    // A job of a one-thread lane splitting on that lane: done on its thread.
    boost::asio::thread_pool one(1);
    std::promise<int> sum;
    boost::asio::post(one, [&] {
        std::atomic<int> total{0};
        do_parts(one, 5, [&](size_t i) { total += static_cast<int>(i); });
        sum.set_value(total.load());
    });
    EXPECT_EQ(sum.get_future().get(), 10);
    one.join();
}

TEST(DoParts, AFailedPartEndsTheJobAndLeavesThePartsNotBegunUndone) {
    HeldLane lane(1);
    std::vector<size_t> order;
    EXPECT_THROW(do_parts(lane.pool, 6,
                          [&](size_t i) {
                              order.push_back(i);
                              if (i == 2) throw std::runtime_error("stopped");
                          }),
                 std::runtime_error);
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2}));
    // The lane's jobs, run once it is let go, find nothing left to do.
    lane.release();
    boost::asio::thread_pool other(2);
    std::atomic<int> later{0};
    do_parts(other, 3, [&](size_t) { ++later; });
    EXPECT_EQ(later.load(), 3);
    other.join();
}

// A job is split by its bytes, one part per `bytes_per_part`, and into a few
// parts per thread at most: enough that the threads share a job whose
// parts cost unevenly, not so many that the parts cost more than the job.
TEST(HeavyParts, OnePartPerStretchOfBytesUpToAFewPerThread) {
    const size_t threads = heavy_threads();
    ASSERT_GE(threads, 1u);
    constexpr size_t kPer = 512 * 1024;
    struct Case {
        size_t bytes, per, parts;
    };
    const Case cases[] = {
        {0, kPer, 1},
        {kPer - 1, kPer, 1},
        {kPer, kPer, 1},
        {3 * kPer + 7, kPer, std::min<size_t>(3, 4 * threads)},
        {size_t{1} << 40, kPer, 4 * threads},
        {100, 0, threads},
    };
    for (const Case& c : cases) EXPECT_EQ(heavy_parts(c.bytes, c.per), c.parts) << c.bytes << " by " << c.per;
    // A job that splits finer asks for more parts a thread.
    EXPECT_EQ(heavy_parts(size_t{1} << 40, kPer, 16), 16 * threads);
    EXPECT_EQ(heavy_parts(5 * kPer, kPer, 16), std::min<size_t>(5, 16 * threads));
    EXPECT_EQ(heavy_parts(size_t{1} << 40, kPer, 0), threads);
}

}  // namespace
}  // namespace mendrel
