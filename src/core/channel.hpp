#pragma once
// The channel family shared by all tasks:
//   Channel<T>  unbounded multi-producer queue; awaitable or blocking receive;
//               close() wakes every receiver.
//   OneShot<T>  a reply slot: one value, or closed when the sender is dropped
//               unanswered.
//   Watch<T>    a current value that receivers can wait to see change.
//   Notify      a wake-up with no value; a notification given while nobody
//               waits is kept for the next waiter.
// Awaitable receives honour cancellation (so `||` with a timer works); a
// cancelled or closed receive yields nothing, and a value that was on its
// way to a receive cancelled before it ran goes back to the queue, never
// lost. Locks are never held while a handler runs, and a handler never runs
// inside the call that wakes it: every completion is posted to the waiter's
// own executor, so no wait runs on the stack of another.
//
// Waiting handlers are kept in a map by arrival number and only ever
// move-constructed, never move-assigned: the type-erased completion handler
// of Boost 1.81 recurses without end when it is move-assigned.

#include <condition_variable>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mendrel {

namespace detail {

// The one pending async receiver of a queue-like state.
template <class T>
struct Waiter {
    Waiter(boost::asio::any_completion_handler<void(std::optional<T>)> h, boost::asio::any_io_executor ex,
           uint64_t i = 0)
        : handler(std::move(h)),
          executor(ex),
          // A pending receive keeps its io_context running, as I/O objects do.
          work(boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked)),
          id(i) {}
    boost::asio::any_completion_handler<void(std::optional<T>)> handler;
    boost::asio::any_io_executor executor;
    boost::asio::any_io_executor work;
    uint64_t id = 0;
};

template <class T>
void complete(Waiter<T> w, std::optional<T> v) {
    auto ex = w.executor;
    boost::asio::post(ex, [h = std::move(w.handler), v = std::move(v)]() mutable { std::move(h)(std::move(v)); });
}

template <class T>
class QueueState : public std::enable_shared_from_this<QueueState<T>> {
public:
    bool push(T value) {
        std::unique_lock lock(mutex_);
        if (closed_) return false;
        if (!waiters_.empty()) {
            deliver(std::move(lock), std::move(value));
            return true;
        }
        items_.push_back(std::move(value));
        lock.unlock();
        cv_.notify_one();
        return true;
    }

    void close() {
        std::map<uint64_t, Waiter<T>> waiters;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            waiters.swap(waiters_);
        }
        cv_.notify_all();
        for (auto& [id, w] : waiters) complete<T>(std::move(w), std::nullopt);
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T v = std::move(items_.front());
        items_.pop_front();
        return v;
    }

    std::optional<T> pop_blocking(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return !items_.empty() || closed_; };
        if (deadline) {
            if (!cv_.wait_until(lock, *deadline, ready)) return std::nullopt;
        } else {
            cv_.wait(lock, ready);
        }
        if (items_.empty()) return std::nullopt;
        T v = std::move(items_.front());
        items_.pop_front();
        return v;
    }

    template <class Handler>
    void async_pop(std::shared_ptr<QueueState> self, Handler&& handler,
                   boost::asio::any_io_executor executor) {
        std::unique_lock lock(mutex_);
        if (items_.empty() && closed_) {
            lock.unlock();
            complete<T>(Waiter<T>{std::forward<Handler>(handler), executor}, std::nullopt);
            return;
        }
        uint64_t id = ++next_id_;
        // The type-erased handler installs its own forwarder in the caller's
        // slot, so the cancellation hook goes on the erased handler's slot.
        Waiter<T> w{std::forward<Handler>(handler), executor, id};
        auto slot = boost::asio::get_associated_cancellation_slot(w.handler);
        if (slot.is_connected()) {
            std::weak_ptr<QueueState> weak = self;
            slot.assign([weak, id](boost::asio::cancellation_type) {
                if (auto s = weak.lock()) s->cancel(id);
            });
        }
        waiters_.emplace(id, std::move(w));
        if (!items_.empty()) {
            // Items wait only while nobody does: this receive is the first.
            T v = std::move(items_.front());
            items_.pop_front();
            deliver(std::move(lock), std::move(v));
        }
    }

private:
    // Hands the value to the first waiter. The value stays here until the
    // waiter's handler runs, so a receive cancelled in between (one that
    // lost a race in `||` after its value was on the way) gives the value
    // back to the queue instead of dropping it.
    void deliver(std::unique_lock<std::mutex> lock, T value) {
        auto first = waiters_.begin();
        auto w = std::move(first->second);
        waiters_.erase(first);
        const uint64_t id = w.id;
        delivering_.emplace(id, std::move(value));
        lock.unlock();
        auto ex = w.executor;
        boost::asio::post(ex, [h = std::move(w.handler), self = this->shared_from_this(), id]() mutable {
            std::move(h)(self->take_delivery(id));
        });
    }

    std::optional<T> take_delivery(uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = delivering_.find(id);
        if (it == delivering_.end()) return std::nullopt;
        T v = std::move(it->second);
        delivering_.erase(it);
        return v;
    }

    void cancel(uint64_t id) {
        std::unique_lock lock(mutex_);
        if (auto it = waiters_.find(id); it != waiters_.end()) {
            auto w = std::move(it->second);
            waiters_.erase(it);
            lock.unlock();
            complete<T>(std::move(w), std::nullopt);
            return;
        }
        // A value on its way to the cancelled receive goes back first in
        // line: to the next waiter, or to the front of the queue.
        auto it = delivering_.find(id);
        if (it == delivering_.end()) return;
        T v = std::move(it->second);
        delivering_.erase(it);
        if (!waiters_.empty()) {
            deliver(std::move(lock), std::move(v));
            return;
        }
        items_.push_front(std::move(v));
        lock.unlock();
        cv_.notify_one();
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<T> items_;
    std::map<uint64_t, Waiter<T>> waiters_;  // by arrival number: the first is the oldest
    std::map<uint64_t, T> delivering_;  // values on their way to a waiter, by its id
    bool closed_ = false;
    uint64_t next_id_ = 0;
};

template <class T>
struct ReceiveInitiation {
    std::shared_ptr<QueueState<T>> state;
    template <class Handler>
    void operator()(Handler&& handler) const {
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        state->async_pop(state, std::forward<Handler>(handler), executor);
    }
};

// An awaitable receive from a queue state. Not a coroutine itself: the
// operation is initiated straight into the caller's coroutine, so no
// temporary owning the state lives inside a co_await expression (g++ 12
// destroys such temporaries twice).
template <class T>
boost::asio::awaitable<std::optional<T>> receive_from(std::shared_ptr<QueueState<T>> state) {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::optional<T>)>(
        ReceiveInitiation<T>{std::move(state)}, boost::asio::use_awaitable);
}

}  // namespace detail

template <class T>
class Channel {
public:
    Channel() : state_(std::make_shared<detail::QueueState<T>>()) {}

    // False when the channel is closed (the value is dropped).
    bool send(T value) const { return state_->push(std::move(value)); }
    void close() const { state_->close(); }
    bool closed() const { return state_->closed(); }

    // The next value; nothing once closed and drained, or when cancelled.
    // Not a coroutine itself: the operation is initiated straight into the
    // caller's coroutine.
    boost::asio::awaitable<std::optional<T>> receive() const { return detail::receive_from(state_); }
    std::optional<T> try_receive() const { return state_->try_pop(); }
    std::optional<T> receive_blocking() const { return state_->pop_blocking(std::nullopt); }
    std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) const {
        return state_->pop_blocking(deadline);
    }

private:
    std::shared_ptr<detail::QueueState<T>> state_;
};

// A reply slot. The Sender answers once; a Sender destroyed unanswered
// closes the slot, so the receiver sees nothing instead of waiting forever.
template <class T>
class OneShot {
public:
    using State = std::shared_ptr<detail::QueueState<T>>;

    class Sender {
    public:
        Sender() = default;
        explicit Sender(State state) : state_(std::move(state)) {}
        Sender(Sender&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}
        Sender& operator=(Sender&& o) noexcept {
            if (this != &o) {
                drop();
                state_ = std::exchange(o.state_, nullptr);
            }
            return *this;
        }
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { drop(); }

        bool send(T value) {
            if (!state_) return false;
            bool ok = state_->push(std::move(value));
            drop();
            return ok;
        }
        bool valid() const { return state_ != nullptr; }

    private:
        void drop() {
            if (state_) state_->close();
            state_.reset();
        }
        State state_;
    };

    class Receiver {
    public:
        explicit Receiver(State state) : state_(std::move(state)) {}
        boost::asio::awaitable<std::optional<T>> receive() const { return detail::receive_from(state_); }
        std::optional<T> wait() const { return state_->pop_blocking(std::nullopt); }
        std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) const {
            return state_->pop_blocking(deadline);
        }
        std::optional<T> try_receive() const { return state_->try_pop(); }

    private:
        State state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<detail::QueueState<T>>();
        return {Sender(state), Receiver(state)};
    }
};

// A wake-up without a value. notify() wakes one waiter, or is remembered
// (once) for the next one.
class Notify {
public:
    Notify() : ch_() {}
    void notify() const {
        std::lock_guard lock(*mutex_);
        if (*pending_) return;
        *pending_ = true;
        ch_.send(true);
    }
    boost::asio::awaitable<bool> notified() const {
        auto v = co_await ch_.receive();
        take();
        co_return v.has_value();
    }
    bool wait_until(std::chrono::steady_clock::time_point deadline) const {
        auto v = ch_.receive_until(deadline);
        if (v) take();
        return v.has_value();
    }

private:
    void take() const {
        std::lock_guard lock(*mutex_);
        *pending_ = false;
    }
    Channel<bool> ch_;
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<bool> pending_ = std::make_shared<bool>(false);
};

// A current value with a version; changed() waits until the version moves
// past the one the receiver has seen.
template <class T>
class Watch {
public:
    explicit Watch(T initial = T{}) : state_(std::make_shared<State>()) { state_->value = std::move(initial); }

    void set(T value) const {
        std::map<uint64_t, Channel<bool>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            state_->value = std::move(value);
            ++state_->version;
            waiters.swap(state_->waiters);
        }
        state_->cv.notify_all();
        for (auto& [id, w] : waiters) w.send(true);
    }
    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    uint64_t version() const {
        std::lock_guard lock(state_->mutex);
        return state_->version;
    }
    // Waits until the version differs from `seen`; returns the new version.
    // A wait given up (its `||` lost, its task ended) leaves nothing behind:
    // a watch that is waited on in every run or every frame but seldom set
    // would otherwise keep one channel per wait for as long as it lives.
    boost::asio::awaitable<uint64_t> changed(uint64_t seen) const {
        const std::shared_ptr<State> state = state_;
        Channel<bool> ch;
        uint64_t id = 0;
        {
            std::lock_guard lock(state->mutex);
            if (state->version != seen) co_return state->version;
            id = ++state->next_waiter;
            state->waiters.emplace(id, ch);
        }
        // Woken or given up, the wait takes itself out of the list.
        struct Leave {
            State& state;
            uint64_t id;
            ~Leave() {
                std::lock_guard lock(state.mutex);
                state.waiters.erase(id);
            }
        } leave{*state, id};
        co_await ch.receive();
        std::lock_guard lock(state->mutex);
        co_return state->version;
    }
    // The waits under way.
    size_t waiting() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiters.size();
    }
    bool wait_changed_until(uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock lock(state_->mutex);
        return state_->cv.wait_until(lock, deadline, [&] { return state_->version != seen; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        T value;
        uint64_t version = 0;
        uint64_t next_waiter = 0;
        std::map<uint64_t, Channel<bool>> waiters;
    };
    std::shared_ptr<State> state_;
};

}  // namespace mendrel
