#pragma once
// A value behind a lock of its own, held only to copy, replace or change
// it: for the parts of a shared record that are read and written apart.
// WaitableLocked adds waiting for the value to reach a state, for owners
// whose threads sleep until another one changes it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace mendrel {

template <class T>
class Locked {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // The value, leaving an empty one in its place.
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }
    // Calls `f` with the value while the lock is held.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(std::as_const(value_));
    }

protected:
    mutable std::mutex mutex_;
    T value_{};
};

// A Locked value that threads can wait on. A change made through `set`,
// `take` or `with_notify` wakes every waiter; one made through `with` wakes
// nobody until `notify_one` or `notify_all` is called after it. Waiters
// look at the value under the lock, so a change and its notification can
// never slip between a waiter's look and its sleep. Notifications are sent
// once the lock is let go, so that a woken waiter does not block on it at
// once; the value must then outlive whoever notifies.
// Deadlines and limits are real time (std::chrono's clocks), not the
// test clock.
template <class T>
class WaitableLocked : private Locked<T> {
    using Base = Locked<T>;

public:
    using Base::get;
    using Base::with;

    void set(T value) {
        Base::set(std::move(value));
        changed_.notify_all();
    }
    T take() {
        T value = Base::take();
        changed_.notify_all();
        return value;
    }
    // Calls `f` with the value while the lock is held, then wakes every
    // waiter.
    template <class F>
    decltype(auto) with_notify(F&& f) {
        struct NotifyAtEnd {
            std::condition_variable& cv;
            ~NotifyAtEnd() { cv.notify_all(); }
        } notify{changed_};
        return Base::with(std::forward<F>(f));
    }

    void notify_one() { changed_.notify_one(); }
    void notify_all() { changed_.notify_all(); }

    // Blocks until `ready(value)` holds.
    template <class Pred>
    void wait(Pred&& ready) const {
        std::unique_lock lock(this->mutex_);
        changed_.wait(lock, [&] { return ready(std::as_const(this->value_)); });
    }
    // Blocks until `ready(value)` holds, then calls `f` with the value under
    // the same hold of the lock, so `f` finds it as `ready` did.
    template <class Pred, class F>
    decltype(auto) wait(Pred&& ready, F&& f) {
        std::unique_lock lock(this->mutex_);
        changed_.wait(lock, [&] { return ready(std::as_const(this->value_)); });
        return std::forward<F>(f)(this->value_);
    }
    // Blocks until `ready(value)` holds or `deadline` has passed; whether it
    // holds (looked at once more at the deadline).
    template <class C, class D, class Pred>
    bool wait_until(const std::chrono::time_point<C, D>& deadline, Pred&& ready) const {
        std::unique_lock lock(this->mutex_);
        return changed_.wait_until(lock, deadline, [&] { return ready(std::as_const(this->value_)); });
    }
    template <class R, class P, class Pred>
    bool wait_for(const std::chrono::duration<R, P>& limit, Pred&& ready) const {
        std::unique_lock lock(this->mutex_);
        return changed_.wait_for(lock, limit, [&] { return ready(std::as_const(this->value_)); });
    }
    // As wait_until, then calls `f` with the value and whether `ready`
    // held, under the same hold of the lock.
    template <class C, class D, class Pred, class F>
    decltype(auto) wait_until(const std::chrono::time_point<C, D>& deadline, Pred&& ready, F&& f) {
        std::unique_lock lock(this->mutex_);
        const bool met =
            changed_.wait_until(lock, deadline, [&] { return ready(std::as_const(this->value_)); });
        return std::forward<F>(f)(this->value_, met);
    }
    template <class R, class P, class Pred, class F>
    decltype(auto) wait_for(const std::chrono::duration<R, P>& limit, Pred&& ready, F&& f) {
        std::unique_lock lock(this->mutex_);
        const bool met = changed_.wait_for(lock, limit, [&] { return ready(std::as_const(this->value_)); });
        return std::forward<F>(f)(this->value_, met);
    }

private:
    mutable std::condition_variable changed_;
};

}  // namespace mendrel
