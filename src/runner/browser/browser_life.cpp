#include "runner/browser/browser_life.hpp"

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log_event.hpp"
#include "runner/cdp/connection.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// waitid's id type for a pidfd (P_PIDFD), which the C library's headers
// may lack.
constexpr int kPidfdId = 3;

}  // namespace

bool BrowserLife::end(std::string how) const {
    std::lock_guard lock(mutex_);
    if (state_.get()) return false;
    state_.set(std::move(how));
    return true;
}

asio::awaitable<std::string> BrowserLife::wait_ended() const {
    for (;;) {
        const uint64_t seen = state_.version();
        if (auto how = state_.get()) co_return *how;
        co_await state_.changed(seen);
    }
}

std::string browser_exit_text(const siginfo_t& info) {
    switch (info.si_code) {
        case CLD_EXITED: return fmt::format("the browser exited (status {})", info.si_status);
        case CLD_KILLED:
        case CLD_DUMPED: return fmt::format("the browser exited (killed by signal {})", info.si_status);
        default: return "the browser exited";
    }
}

asio::awaitable<void> watch_browser_exit(platform::UniqueFd pidfd, std::shared_ptr<const BrowserLife> life) {
    if (!pidfd) co_return;
    const int fd = pidfd.get();
    asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, pidfd.release());
    siginfo_t info{};
    for (;;) {
        // A pidfd turns readable when its process ends.
        auto [ec] =
            co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) co_return;
        // Looked at, not reaped: the process's owner reaps it.
        info = siginfo_t{};
        const int rc = ::waitid(static_cast<idtype_t>(kPidfdId), static_cast<id_t>(fd), &info,
                                WEXITED | WNOHANG | WNOWAIT);
        if (rc == 0 && info.si_pid != 0) break;
        // Nothing to report. The process has ended only when its pidfd says
        // so: a wake of the wait without an end (seen under load) is waited
        // past, never taken for the browser's exit.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0) break;
        if (ec) {
            log_event(spdlog::level::warn, "mdr_runner::browser",
                      fmt::format("the browser's exit is no longer watched: {}", ec.message()));
            co_return;
        }
        log_event(spdlog::level::debug, "mdr_runner::browser", "the exit watch woke; the browser still runs");
    }
    const std::string how = browser_exit_text(info);
    if (life->end(how)) log_event(spdlog::level::warn, "mdr_runner::browser", how);
}

namespace {

// Ends once the connection has been silent for `bound` since `sent` (true),
// or at `give_up` while it was not (false).
asio::awaitable<bool> silence_passes(const CdpConnection& connection, Clock::time_point sent, Clock::duration bound,
                                     std::optional<Clock::time_point> give_up) {
    for (;;) {
        const auto due = std::max(sent, connection.last_received()) + bound;
        const auto now = Clock::now();
        if (now >= due && connection.input_waiting()) {
            // Its words wait for our reader: not silent. A moment for the
            // reader to take them.
            if (give_up && now >= *give_up) co_return false;
            co_await Clock::sleep(std::chrono::milliseconds(20));
            continue;
        }
        if (now >= due) co_return true;
        if (give_up && now >= *give_up) co_return false;
        co_await Clock::sleep_until(give_up ? std::min(due, *give_up) : due);
    }
}

}  // namespace

asio::awaitable<BrowserHealth> check_browser_health(CdpConnection& connection, Clock::duration bound,
                                                    std::optional<Clock::time_point> give_up) {
    if (connection.is_closed()) co_return BrowserHealth::closed;
    const auto sent = Clock::now();
    auto raced =
        co_await (connection.send("Browser.getVersion", json::Json::object()) || silence_passes(connection, sent, bound, give_up));
    if (raced.index() == 0) {
        const auto& outcome = std::get<0>(raced);
        co_return outcome.ok() || !outcome.error().is_closed() ? BrowserHealth::answers : BrowserHealth::closed;
    }
    if (connection.is_closed()) co_return BrowserHealth::closed;
    co_return std::get<1>(raced) ? BrowserHealth::silent : BrowserHealth::busy;
}

}  // namespace mendrel::runner
