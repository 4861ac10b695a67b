#include "core/clock.hpp"
#include "core/clock_sleepers.hpp"
#include "core/no_destructor.hpp"

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mendrel {

namespace {

std::atomic<int64_t> g_offset_ns{0};

// Sleepers wake at least this often to notice a test advancing the clock.
// In production the offset never moves, so a sleeper waits for its whole
// period in one timer wait.
std::atomic<bool> g_advanced{false};
constexpr auto kTestPoll = std::chrono::milliseconds(5);

// Where real time stood when a test froze the clocks.
std::atomic<bool> g_frozen{false};
std::atomic<std::chrono::steady_clock::time_point> g_frozen_steady{};
std::atomic<std::chrono::system_clock::time_point> g_frozen_system{};

// The deadlines of the sleeps under way, each with the executor it runs
// on, for tests that advance only once the code under test is asleep.
using Deadlines = std::multimap<Clock::time_point, boost::asio::any_io_executor>;
struct Sleepers {
    std::mutex mutex;
    std::condition_variable changed;
    Deadlines deadlines;
};

// Never destroyed: a sleep may still begin or end on a thread that outlives
// the static objects (work handed to a pool, a context nobody joined), and
// a destroyed map would be written after its nodes were freed.
Sleepers& sleeper_record() {
    static NoDestructor<Sleepers> s;
    return *s;
}

class SleeperCount {
public:
    SleeperCount(Clock::time_point deadline, boost::asio::any_io_executor executor) {
        {
            std::lock_guard lock(sleeper_record().mutex);
            it_ = sleeper_record().deadlines.emplace(deadline, std::move(executor));
        }
        sleeper_record().changed.notify_all();
    }
    ~SleeperCount() {
        {
            std::lock_guard lock(sleeper_record().mutex);
            sleeper_record().deadlines.erase(it_);
        }
        sleeper_record().changed.notify_all();
    }
    SleeperCount(const SleeperCount&) = delete;
    SleeperCount& operator=(const SleeperCount&) = delete;

private:
    Deadlines::iterator it_;
};

// Sleeps whose deadline has not come yet, of every executor or only of
// `only`; the caller holds the mutex.
size_t pending_sleepers(const boost::asio::any_io_executor& only = {}) {
    auto from = sleeper_record().deadlines.upper_bound(Clock::now());
    if (!only) return static_cast<size_t>(std::distance(from, sleeper_record().deadlines.end()));
    size_t n = 0;
    for (auto it = from; it != sleeper_record().deadlines.end(); ++it)
        if (it->second == only) ++n;
    return n;
}

// Sleeps of `only` whose deadline has come but that have not woken yet;
// the caller holds the mutex.
size_t due_sleepers(const boost::asio::any_io_executor& only) {
    const auto to = sleeper_record().deadlines.upper_bound(Clock::now());
    size_t n = 0;
    for (auto it = sleeper_record().deadlines.begin(); it != to; ++it)
        if (it->second == only) ++n;
    return n;
}

}  // namespace

Clock::time_point Clock::now() {
    auto real = g_frozen.load() ? g_frozen_steady.load() : std::chrono::steady_clock::now();
    return real + std::chrono::nanoseconds(g_offset_ns.load());
}

std::chrono::system_clock::time_point Clock::system_now() {
    auto real = g_frozen.load() ? g_frozen_system.load() : std::chrono::system_clock::now();
    return real + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      std::chrono::nanoseconds(g_offset_ns.load()));
}

int64_t Clock::unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(system_now().time_since_epoch()).count();
}

namespace {

// How long a sleeper waits before it looks at the clock again: the rest
// of its time, or the test poll while tests move the clock.
Clock::duration next_wait(Clock::time_point deadline) {
    auto left = deadline - Clock::now();
    if (left < Clock::duration::zero()) left = Clock::duration::zero();
    if (g_advanced.load() && left > kTestPoll) left = kTestPoll;
    return left;
}

}  // namespace

boost::asio::awaitable<void> Clock::sleep_until(time_point deadline) {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(ex);
    SleeperCount counted(deadline, ex);
    for (;;) {
        if (now() >= deadline) co_return;
        timer.expires_after(next_wait(deadline));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

boost::asio::awaitable<void> Clock::sleep(duration d) { co_await sleep_until(now() + d); }

struct Clock::Alarm::State {
    State(boost::asio::any_io_executor ex, time_point d, std::function<void()> f)
        : timer(ex), deadline(d), fire(std::move(f)) {
        counted.emplace(d, std::move(ex));
    }
    boost::asio::steady_timer timer;
    time_point deadline;
    std::function<void()> fire;
    std::optional<SleeperCount> counted;
    bool done = false;

    static void arm(const std::shared_ptr<State>& s) {
        s->timer.expires_after(next_wait(s->deadline));
        s->timer.async_wait([s](const boost::system::error_code& ec) {
            if (ec || s->done) return;
            if (Clock::now() < s->deadline) {
                arm(s);
                return;
            }
            s->done = true;
            s->counted.reset();
            auto fire = std::move(s->fire);
            if (fire) fire();
        });
    }
};

Clock::Alarm::Alarm(boost::asio::any_io_executor executor, time_point deadline, std::function<void()> fire)
    : state_(std::make_shared<State>(std::move(executor), deadline, std::move(fire))) {
    State::arm(state_);
}

Clock::Alarm::~Alarm() { cancel(); }

void Clock::Alarm::cancel() {
    if (!state_ || state_->done) return;
    state_->done = true;
    state_->counted.reset();
    state_->fire = nullptr;
    state_->timer.cancel();
}

void Clock::use_test_time() { g_advanced.store(true); }

void Clock::advance(duration d) {
    g_advanced.store(true);
    g_offset_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

Clock::duration Clock::offset() { return std::chrono::nanoseconds(g_offset_ns.load()); }

void Clock::freeze(bool frozen) {
    if (frozen) {
        // Sleepers poll from now on, so that they see the clock move again.
        g_advanced.store(true);
        g_frozen_steady.store(std::chrono::steady_clock::now());
        g_frozen_system.store(std::chrono::system_clock::now());
    }
    g_frozen.store(frozen);
}

size_t Clock::sleepers() {
    std::lock_guard lock(sleeper_record().mutex);
    return pending_sleepers();
}

bool Clock::wait_for_sleepers(size_t n, std::chrono::milliseconds limit, const std::function<bool()>& done) {
    std::unique_lock lock(sleeper_record().mutex);
    return sleeper_record().changed.wait_for(lock, limit, [&] { return pending_sleepers() >= n || (done && done()); });
}

bool wait_for_sleepers_on(const boost::asio::any_io_executor& executor, size_t n, std::chrono::milliseconds limit,
                          const std::function<bool()>& done) {
    std::unique_lock lock(sleeper_record().mutex);
    return sleeper_record().changed.wait_for(lock, limit, [&] {
        return (pending_sleepers(executor) >= n && due_sleepers(executor) == 0) || (done && done());
    });
}

void Clock::wake_sleeper_waits() {
    { std::lock_guard lock(sleeper_record().mutex); }
    sleeper_record().changed.notify_all();
}

bool Clock::advance_when_sleeping(size_t n, duration d, std::chrono::milliseconds limit) {
    bool came = wait_for_sleepers(n, limit);
    advance(d);
    return came;
}

}  // namespace mendrel
