// A value behind a lock of its own, and the waitable form whose waiters
// sleep until a change made through it wakes them.

#include "core/locked.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mendrel {
namespace {

using namespace std::chrono_literals;

TEST(Locked, CopiesReplacesTakesAndChanges) {
    Locked<std::string> text;
    EXPECT_EQ(text.get(), "");
    text.set("one");
    EXPECT_EQ(text.with([](std::string& t) {
        t += " two";
        return t.size();
    }),
              7u);
    const Locked<std::string>& seen = text;
    EXPECT_EQ(seen.with([](const std::string& t) { return t; }), "one two");
    EXPECT_EQ(text.take(), "one two");
    EXPECT_EQ(text.get(), "");  // an empty one is left in its place
}

TEST(WaitableLocked, CopiesReplacesTakesAndChangesAsLockedDoes) {
    WaitableLocked<std::optional<int>> cell;
    EXPECT_EQ(cell.get(), std::nullopt);
    cell.set(4);
    EXPECT_EQ(cell.with([](std::optional<int>& v) { return *v += 1; }), 5);
    EXPECT_EQ(cell.with_notify([](std::optional<int>& v) { return *v *= 2; }), 10);
    EXPECT_EQ(cell.take(), 10);
    EXPECT_EQ(cell.get(), std::nullopt);
}

// Each way of changing the value that wakes waiters, tried on a waiter that
// has looked, found the value not ready and gone to sleep: only the change's
// notification can wake it.
TEST(WaitableLocked, EveryNotifyingChangeWakesASleepingWaiter) {
    struct Case {
        const char* how;
        std::function<void(WaitableLocked<int>&)> change;
    };
    const std::vector<Case> cases = {
        {"set", [](WaitableLocked<int>& v) { v.set(1); }},
        {"take", [](WaitableLocked<int>& v) { EXPECT_EQ(v.take(), -1); }},
        {"with_notify", [](WaitableLocked<int>& v) { v.with_notify([](int& x) { x = 1; }); }},
        {"with, then notify_all",
         [](WaitableLocked<int>& v) {
             v.with([](int& x) { x = 1; });
             v.notify_all();
         }},
        {"with, then notify_one",
         [](WaitableLocked<int>& v) {
             v.with([](int& x) { x = 1; });
             v.notify_one();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        WaitableLocked<int> value;
        value.set(-1);
        std::promise<void> looked;
        bool first_look = true;
        auto waiter = std::async(std::launch::async, [&] {
            // The limit only turns a lost wake-up into a failure.
            return value.wait_for(10min, [&](const int& v) {
                if (first_look) {  // under the lock, so the waiter sleeps before any change
                    first_look = false;
                    looked.set_value();
                }
                return v != -1;
            });
        });
        looked.get_future().wait();
        c.change(value);
        EXPECT_TRUE(waiter.get());
    }
}

// What `ready` accepted is what the following call finds: a consumer takes
// each item a producer queued, in order, none twice.
TEST(WaitableLocked, WaitingThenActingHoldsTheLockThroughout) {
    struct Queue {
        std::deque<int> items;
        bool done = false;
    };
    WaitableLocked<Queue> queue;
    std::vector<int> taken;
    std::thread consumer([&] {
        for (;;) {
            auto item = queue.wait([](const Queue& q) { return q.done || !q.items.empty(); },
                                   [](Queue& q) -> std::optional<int> {
                                       if (q.items.empty()) return std::nullopt;  // done
                                       int i = q.items.front();
                                       q.items.pop_front();
                                       return i;
                                   });
            if (!item) return;
            taken.push_back(*item);
        }
    });
    for (int i = 0; i < 1000; ++i) {
        queue.with([&](Queue& q) { q.items.push_back(i); });
        queue.notify_one();
    }
    queue.with_notify([](Queue& q) { q.done = true; });
    consumer.join();
    ASSERT_EQ(taken.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(taken[i], i);
}

TEST(WaitableLocked, ALimitOrDeadlineEndsTheWaitAndSaysWhetherTheValueIsReady) {
    WaitableLocked<int> value;
    EXPECT_FALSE(value.wait_for(1ms, [](const int& v) { return v == 1; }));
    EXPECT_FALSE(value.wait_until(std::chrono::steady_clock::now(), [](const int& v) { return v == 1; }));

    // With a call after the wait: it runs either way, told whether `ready` held.
    EXPECT_EQ(value.wait_for(1ms, [](const int& v) { return v == 1; },
                             [](int& v, bool met) {
                                 EXPECT_FALSE(met);
                                 return v = 2;
                             }),
              2);

    // A value already ready ends the wait at once, even past its deadline.
    value.set(1);
    const auto past = std::chrono::steady_clock::now() - 1h;
    EXPECT_TRUE(value.wait_until(past, [](const int& v) { return v == 1; }));
    EXPECT_TRUE(value.wait_until(past, [](const int& v) { return v == 1; }, [](int&, bool met) { return met; }));
    value.wait([](const int& v) { return v == 1; });
}

}  // namespace
}  // namespace mendrel
