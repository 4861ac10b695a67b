#include "agent/local/interrupt.hpp"


#include <boost/asio/error.hpp>

#include "agent/entries.hpp"
#include "core/clock.hpp"
#include "platform/signals.hpp"
#include "platform/signal_wait.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;

namespace {

std::atomic<int> g_held_signal{0};

extern "C" void note_stop_signal(int number) {
    int none = 0;
    g_held_signal.compare_exchange_strong(none, number);
}

// Hears the signals for the command's whole life: later ones are taken
// and dropped, so that a second Ctrl-C does not end the process while its
// run is being ended.
asio::awaitable<void> listen(std::shared_ptr<platform::SignalWait> signals, std::shared_ptr<RunInterrupt::State> state) {
    for (;;) {
        auto [ec, number] = co_await signals->next();
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) continue;
        int none = 0;
        if (state->signal.compare_exchange_strong(none, number))
            state->cancel->cancel("interrupted", runner::CancelReach::whole_run);
    }
}

}  // namespace

void hold_stop_signals() {
    static_assert(std::atomic<int>::is_always_lock_free);
    platform::handle_interrupt_signals(note_stop_signal);
}

RunInterrupt::RunInterrupt(const asio::any_io_executor& executor) : state_(std::make_shared<State>()) {
    auto signals = std::make_shared<platform::SignalWait>(executor);
    signals->add(platform::StopSignal::interrupt);
    signals->add(platform::StopSignal::terminate);
    // A closed terminal or SSH session stops the run as SIGTERM does.
    signals->add(platform::StopSignal::hangup);
    // A signal held before the set took over is the first one.
    if (const int held = g_held_signal.load(); held != 0) {
        state_->signal.store(held);
        state_->cancel->cancel("interrupted", runner::CancelReach::whole_run);
    }
    listener_ = spawn_task(executor, listen(std::move(signals), state_));
}

RunInterrupt::~RunInterrupt() { listener_.abort(); }

asio::awaitable<void> RunInterrupt::wait() const { co_await state_->cancel->wait(); }

asio::awaitable<void> RunInterrupt::wait_then_grace() const {
    co_await state_->cancel->wait();
    co_await Clock::sleep(kInterruptGrace);
}

}  // namespace mendrel::agent
