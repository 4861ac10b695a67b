#pragma once
// The run slots: `concurrency` permits that browser runs of monitors and
// manual runs share. A slot that frees goes to the manual runs waiting, in
// the order they came, then to the waiting monitor whose last run ended
// earliest, so that with more monitors than slots they take turns by the
// time they held a slot and none starves.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// What a slot is asked for: a scheduled run of a monitor, or a manual run
// someone waits for.
enum class SlotUse { scheduled, manual };

class RunSlots {
public:
    virtual ~RunSlots() = default;
    // A permit for a run of `monitor`, or none when none came within `limit`
    // (no limit when none is given). A free slot goes to the manual runs
    // first, in the order they came; then to the waiter whose monitor's
    // last run ended earliest (a monitor that never ran first), waiters of
    // equal standing in the order they came. Giving the permit back counts
    // as the end of its monitor's run, scheduled or manual.
    virtual boost::asio::awaitable<std::optional<RunPermit>> acquire(std::optional<Clock::duration> limit,
                                                                     const std::string& monitor, SlotUse use) = 0;
    virtual uint32_t available() const = 0;
};

std::shared_ptr<RunSlots> make_run_slots(uint32_t permits);

}  // namespace mendrel::agent
