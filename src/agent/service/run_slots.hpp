#pragma once
// The run slots: `concurrency` permits that browser runs of monitors and
// manual runs share. The service reaches them through this small interface
// over core's first-come-first-served semaphore.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"

namespace mendrel::agent {

// One taken permit; it goes back when released or dropped.
class RunPermit {
public:
    RunPermit() = default;
    explicit RunPermit(std::function<void()> give_back) : give_back_(std::move(give_back)) {}
    RunPermit(RunPermit&& o) noexcept : give_back_(std::exchange(o.give_back_, nullptr)) {}
    RunPermit& operator=(RunPermit&& o) noexcept {
        if (this != &o) {
            release();
            give_back_ = std::exchange(o.give_back_, nullptr);
        }
        return *this;
    }
    ~RunPermit() { release(); }
    void release() {
        if (auto f = std::exchange(give_back_, nullptr)) f();
    }
    explicit operator bool() const { return static_cast<bool>(give_back_); }

private:
    std::function<void()> give_back_;
};

class RunSlots {
public:
    virtual ~RunSlots() = default;
    // A permit, or none when none came within `limit` (no limit when none
    // is given). Waiters are served in the order they came.
    virtual boost::asio::awaitable<std::optional<RunPermit>> acquire(std::optional<Clock::duration> limit) = 0;
    virtual uint32_t available() const = 0;
};

std::shared_ptr<RunSlots> make_run_slots(uint32_t permits);

}  // namespace mendrel::agent
