#include "agent/service/run_slots.hpp"

#include <deque>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/channel.hpp"

namespace mendrel::agent {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Permits handed out first come, first served. A grant is decided under the
// lock, so a waiter whose limit runs out at the moment it is served keeps
// the permit instead of losing it.
class QueuedSlots final : public RunSlots, public std::enable_shared_from_this<QueuedSlots> {
public:
    explicit QueuedSlots(uint32_t permits) : free_(permits) {}

    boost::asio::awaitable<std::optional<RunPermit>> acquire(std::optional<Clock::duration> limit) override {
        auto waiter = std::make_shared<Waiter>();
        {
            std::lock_guard lock(mutex_);
            if (free_ > 0 && queue_.empty()) {
                --free_;
                co_return permit();
            }
            queue_.push_back(waiter);
        }
        if (limit)
            co_await (waiter->wake.receive() || Clock::sleep(*limit));
        else
            co_await waiter->wake.receive();
        std::lock_guard lock(mutex_);
        if (waiter->granted) co_return permit();
        std::erase(queue_, waiter);
        co_return std::nullopt;
    }

    uint32_t available() const override {
        std::lock_guard lock(mutex_);
        return free_;
    }

private:
    struct Waiter {
        Channel<bool> wake;
        bool granted = false;
    };

    RunPermit permit() {
        return RunPermit([self = shared_from_this()] { self->give_back(); });
    }

    void give_back() {
        std::shared_ptr<Waiter> next;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                ++free_;
                return;
            }
            next = queue_.front();
            queue_.pop_front();
            next->granted = true;
        }
        next->wake.send(true);
    }

    mutable std::mutex mutex_;
    uint32_t free_;
    std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace

std::shared_ptr<RunSlots> make_run_slots(uint32_t permits) { return std::make_shared<QueuedSlots>(permits); }

}  // namespace mendrel::agent
