#include "agent/service/run_slots.hpp"

#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/async_lock.hpp"

namespace mendrel::agent {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

// The run slots on core's first-come-first-served semaphore. A permit that
// is granted just as the limit runs out goes back to the semaphore (the
// cancelled wait returns it), so none is lost.
class SemaphoreSlots final : public RunSlots {
public:
    explicit SemaphoreSlots(uint32_t permits) : sem_(permits) {}

    boost::asio::awaitable<std::optional<RunPermit>> acquire(std::optional<Clock::duration> limit) override {
        if (!limit) {
            SemaphorePermit taken = co_await sem_.acquire(1);
            co_return wrap(std::move(taken));
        }
        auto first = co_await (sem_.acquire(1) || Clock::sleep(*limit));
        if (first.index() == 0) co_return wrap(std::get<0>(std::move(first)));
        co_return std::nullopt;
    }

    uint32_t available() const override { return static_cast<uint32_t>(sem_.available()); }

private:
    static RunPermit wrap(SemaphorePermit taken) {
        auto held = std::make_shared<SemaphorePermit>(std::move(taken));
        return RunPermit([held] { held->release(); });
    }

    AsyncSemaphore sem_;
};

}  // namespace

std::shared_ptr<RunSlots> make_run_slots(uint32_t permits) { return std::make_shared<SemaphoreSlots>(permits); }

}  // namespace mendrel::agent
