#pragma once
// First-come-first-served asynchronous locks for coroutines:
//   AsyncSemaphore  any number of permits; acquire(n) waits in arrival
//                   order (a waiter never overtakes an earlier one, even
//                   when fewer permits would satisfy it); the permits come
//                   back when the SemaphorePermit is released or destroyed.
//   AsyncMutex      a semaphore of one permit; lock() yields the guard.
//   AsyncLocked<T>  a value behind an AsyncMutex of its own, reached only
//                   through the guard that holds it.
// Waits honour cancellation (so `||` with a timer, or aborting the task,
// withdraws the waiter and takes nothing); a cancelled wait ends with
// operation_aborted. A permit granted to a waiter whose completion is then
// never run returns to the semaphore when that completion is destroyed, so
// no permit is ever lost. Handlers run through their own executors, never
// while the semaphore's lock is held, and never inside the call that frees
// the permits: a release wakes the next waiter by posting its completion, so
// however many wait, no wait runs on the stack of another.
//
// Waiting handlers are kept in a map by arrival number and only ever
// move-constructed, never move-assigned: the type-erased completion handler
// of Boost 1.81 recurses without end when it is move-assigned.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace mendrel {

namespace detail {
class SemaphoreState;
}

// Owns `count` permits of one semaphore until released or destroyed.
class SemaphorePermit {
public:
    SemaphorePermit() = default;
    SemaphorePermit(SemaphorePermit&& o) noexcept
        : state_(std::move(o.state_)), count_(std::exchange(o.count_, 0)) {}
    SemaphorePermit& operator=(SemaphorePermit&& o) noexcept {
        if (this != &o) {
            release();
            state_ = std::move(o.state_);
            count_ = std::exchange(o.count_, 0);
        }
        return *this;
    }
    SemaphorePermit(const SemaphorePermit&) = delete;
    SemaphorePermit& operator=(const SemaphorePermit&) = delete;
    ~SemaphorePermit() { release(); }

    // Gives the permits back now; later calls do nothing.
    void release() noexcept;
    size_t count() const { return count_; }
    explicit operator bool() const { return state_ != nullptr && count_ > 0; }

private:
    friend class detail::SemaphoreState;
    SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state, size_t count)
        : state_(std::move(state)), count_(count) {}
    std::shared_ptr<detail::SemaphoreState> state_;
    size_t count_ = 0;
};

namespace detail {

using PermitHandler = boost::asio::any_completion_handler<void(boost::system::error_code, SemaphorePermit)>;

class SemaphoreState : public std::enable_shared_from_this<SemaphoreState> {
public:
    explicit SemaphoreState(size_t permits) : available_(permits) {}

    std::optional<SemaphorePermit> try_acquire(size_t n) {
        std::lock_guard lock(mutex_);
        if (!waiters_.empty() || available_ < n) return std::nullopt;
        available_ -= n;
        return SemaphorePermit(shared_from_this(), n);
    }

    void release(size_t n) noexcept {
        std::vector<Waiter> granted;
        {
            std::lock_guard lock(mutex_);
            available_ += n;
            take_ready(granted);
        }
        grant(std::move(granted));
    }

    void add_permits(size_t n) { release(n); }

    size_t available() const {
        std::lock_guard lock(mutex_);
        return available_;
    }

    size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiters_.size();
    }

    void async_acquire(size_t n, PermitHandler handler, boost::asio::any_io_executor executor) {
        std::vector<Waiter> granted;
        {
            std::lock_guard lock(mutex_);
            uint64_t id = ++next_id_;
            Waiter w{n, id, std::move(handler), executor,
                     boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked)};
            if (waiters_.empty() && available_ >= n) {
                available_ -= n;
                granted.push_back(std::move(w));
            } else {
                // The type-erased handler installs its own forwarder in the
                // caller's slot, so the hook goes on the erased handler's slot.
                auto slot = boost::asio::get_associated_cancellation_slot(w.handler);
                if (slot.is_connected()) {
                    std::weak_ptr<SemaphoreState> weak = shared_from_this();
                    slot.assign([weak, id](boost::asio::cancellation_type) {
                        if (auto s = weak.lock()) s->cancel(id);
                    });
                }
                waiters_.emplace(id, std::move(w));
            }
        }
        grant(std::move(granted));
    }

private:
    struct Waiter {
        size_t count;
        uint64_t id;
        PermitHandler handler;
        boost::asio::any_io_executor executor;
        boost::asio::any_io_executor work;
    };

    // Under the lock: the waiters at the front whose permits are now free.
    void take_ready(std::vector<Waiter>& out) {
        while (!waiters_.empty() && waiters_.begin()->second.count <= available_) {
            auto first = waiters_.begin();
            available_ -= first->second.count;
            out.push_back(std::move(first->second));
            waiters_.erase(first);
        }
    }

    // Outside the lock: hands each waiter its permits through its executor.
    // Should the posted completion be destroyed unrun, the permit inside it
    // goes back to the semaphore.
    void grant(std::vector<Waiter> granted) {
        for (auto& w : granted) {
            SemaphorePermit permit(shared_from_this(), w.count);
            auto ex = w.executor;
            boost::asio::post(ex, [h = std::move(w.handler), p = std::move(permit), work = std::move(w.work)]() mutable {
                std::move(h)(boost::system::error_code(), std::move(p));
            });
        }
    }

    void cancel(uint64_t id) {
        std::optional<Waiter> gone;
        std::vector<Waiter> granted;
        {
            std::lock_guard lock(mutex_);
            if (auto it = waiters_.find(id); it != waiters_.end()) {
                gone.emplace(std::move(it->second));
                waiters_.erase(it);
            }
            // A withdrawn waiter at the front may have held back smaller ones.
            if (gone) take_ready(granted);
        }
        grant(std::move(granted));
        if (!gone) return;  // already granted: its completion carries the permit
        auto ex = gone->executor;
        boost::asio::post(ex, [h = std::move(gone->handler), work = std::move(gone->work)]() mutable {
            std::move(h)(boost::asio::error::operation_aborted, SemaphorePermit());
        });
    }

    mutable std::mutex mutex_;
    size_t available_;
    std::map<uint64_t, Waiter> waiters_;  // by arrival number: the first is the oldest
    uint64_t next_id_ = 0;
};

struct AcquireInitiation {
    std::shared_ptr<SemaphoreState> state;
    size_t count;
    template <class Handler>
    void operator()(Handler&& handler) const {
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        state->async_acquire(count, PermitHandler(std::forward<Handler>(handler)), executor);
    }
};

}  // namespace detail

inline void SemaphorePermit::release() noexcept {
    if (state_ && count_ > 0) state_->release(count_);
    state_.reset();
    count_ = 0;
}

// Copies share one semaphore.
class AsyncSemaphore {
public:
    explicit AsyncSemaphore(size_t permits) : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

    // Waits in arrival order for `n` permits. Not a coroutine itself: the
    // operation is initiated straight into the caller's coroutine. Throws
    // operation_aborted when the wait is cancelled.
    boost::asio::awaitable<SemaphorePermit> acquire(size_t n = 1) const {
        return boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                           void(boost::system::error_code, SemaphorePermit)>(
            detail::AcquireInitiation{state_, n}, boost::asio::use_awaitable);
    }
    // The permits now, or nothing when they are not free or someone waits.
    std::optional<SemaphorePermit> try_acquire(size_t n = 1) const { return state_->try_acquire(n); }
    // Adds permits for good (a larger limit).
    void add_permits(size_t n) const { state_->add_permits(n); }
    size_t available() const { return state_->available(); }
    size_t waiting() const { return state_->waiting(); }

private:
    std::shared_ptr<detail::SemaphoreState> state_;
};

// The guard of an AsyncMutex: the lock is held while it lives.
using AsyncMutexGuard = SemaphorePermit;

class AsyncMutex {
public:
    AsyncMutex() : sem_(1) {}
    // Waits in arrival order; throws operation_aborted when cancelled.
    boost::asio::awaitable<AsyncMutexGuard> lock() const { return sem_.acquire(1); }
    std::optional<AsyncMutexGuard> try_lock() const { return sem_.try_acquire(1); }
    bool locked() const { return sem_.available() == 0; }

private:
    AsyncSemaphore sem_;
};

// A value reached only while its lock is held: waiters are served in arrival
// order, and the guard gives the value until it is released or destroyed.
template <class T>
class AsyncLocked {
public:
    class Held {
    public:
        Held() = default;  // holds nothing
        // A hold moved from reaches nothing.
        Held(Held&& o) noexcept : guard_(std::move(o.guard_)), value_(std::exchange(o.value_, nullptr)) {}
        Held& operator=(Held&& o) noexcept {
            if (this != &o) {
                guard_ = std::move(o.guard_);
                value_ = std::exchange(o.value_, nullptr);
            }
            return *this;
        }
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        // Lets the lock go now; the value is no longer reached through it.
        void release() noexcept {
            guard_.release();
            value_ = nullptr;
        }

    private:
        friend class AsyncLocked;
        Held(AsyncMutexGuard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
        AsyncMutexGuard guard_;
        T* value_ = nullptr;
    };

    explicit AsyncLocked(T value) : value_(std::move(value)) {}

    // Waits in arrival order; throws operation_aborted when cancelled.
    boost::asio::awaitable<Held> lock() {
        auto guard = co_await mutex_.lock();
        co_return Held(std::move(guard), value_);
    }
    // The value when its lock is free at once; never waits.
    std::optional<Held> try_lock() {
        auto guard = mutex_.try_lock();
        if (!guard) return std::nullopt;
        return Held(std::move(*guard), value_);
    }
    bool locked() const { return mutex_.locked(); }

private:
    AsyncMutex mutex_;
    T value_;
};

}  // namespace mendrel
