#include "runner/engines/browser/browser_life.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include "platform/descriptor_stream.hpp"
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log_event.hpp"
#include "platform/fds.hpp"
#include "runner/engines/cdp/connection.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

bool BrowserLife::end(std::string how) const {
    const bool first = facts_.with([&](Facts& f) {
        if (f.end) return false;
        f.end = std::move(how);
        return true;
    });
    if (first) changed_.set(true);
    return first;
}

void BrowserLife::note_not_answering() const {
    const bool news = facts_.with([](Facts& f) { return !std::exchange(f.not_answering, true); });
    if (news) changed_.set(true);
}

std::optional<std::string> BrowserLife::lost() const {
    // Found not answering first: what ends it afterwards (its close, its
    // kill) is no news to its runs.
    return facts_.with([](const Facts& f) -> std::optional<std::string> {
        if (f.not_answering) return std::string(kBrowserNotAnswering);
        return f.end;
    });
}

asio::awaitable<std::string> BrowserLife::wait_lost() const {
    for (;;) {
        const uint64_t seen = changed_.version();
        if (auto how = lost()) co_return *how;
        co_await changed_.changed(seen);
    }
}

asio::awaitable<std::string> BrowserLife::wait_ended() const {
    for (;;) {
        const uint64_t seen = changed_.version();
        if (auto how = ended()) co_return *how;
        co_await changed_.changed(seen);
    }
}

std::string browser_exit_text(const std::optional<platform::ProcessEnd>& end) {
    switch (end ? end->kind : platform::ProcessEnd::Kind::other) {
        case platform::ProcessEnd::Kind::exited: return fmt::format("the browser exited (status {})", end->value);
        case platform::ProcessEnd::Kind::killed:
            return fmt::format("the browser exited (killed by signal {})", end->value);
        default: return "the browser exited";
    }
}

asio::awaitable<void> watch_browser_exit(platform::UniqueFd pidfd, std::shared_ptr<const BrowserLife> life) {
    if (!pidfd) co_return;
    auto watch = platform::descriptor_stream(co_await asio::this_coro::executor, std::move(pidfd));
    std::optional<platform::ProcessEnd> end;
    for (;;) {
        // A pidfd turns readable when its process ends.
        auto [ec] =
            co_await watch.async_wait(platform::DescriptorStream::wait_read, asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) co_return;
        // Looked at, not reaped: the process's owner reaps it.
        end = platform::peek_exit(watch.native_handle());
        if (end) break;
        // Nothing to report. The process has ended only when its pidfd says
        // so: a wake of the wait without an end (seen under load) is waited
        // past, never taken for the browser's exit.
        if (const auto ready = platform::poll_stream(watch, 0);
            ready.ok() && ready.value().ready && (ready.value().readable || ready.value().hung_up))
            break;
        if (ec) {
            log_event(spdlog::level::warn, "mdr_runner::browser",
                      OwnText(fmt::format("the browser's exit is no longer watched: {}", ec.message())));
            co_return;
        }
        log_event(spdlog::level::debug, "mdr_runner::browser", "the exit watch woke; the browser still runs");
    }
    const std::string how = browser_exit_text(end);
    if (life->end(how))
        log_event(life->launched() ? spdlog::level::warn : spdlog::level::debug, "mdr_runner::browser", OwnText(how));
}

namespace {

// How often a question whose reader has not yet taken the browser's earlier
// words looks again.
constexpr std::chrono::milliseconds kSettleLook{10};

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

// The silence looked for by a question: it counts from the moment our
// reader has taken everything the browser wrote before (a reader kept
// waiting by a busy runtime takes such words late, and their late stamp is
// no word said during the question), and lasts `bound` or, without one,
// what is left until `give_up`. A reader that has not caught up by
// `give_up`: not silent.
asio::awaitable<bool> silence_after_earlier_words(const CdpConnection& connection,
                                                  std::optional<Clock::duration> bound,
                                                  std::optional<Clock::time_point> give_up) {
    while (!connection.reader_settled()) {
        const auto now = Clock::now();
        if (give_up && now >= *give_up) co_return false;
        co_await Clock::sleep_until(give_up ? std::min(now + kSettleLook, *give_up) : now + kSettleLook);
    }
    const auto from = Clock::now();
    const auto silence = bound ? *bound : std::max(Clock::duration::zero(), *give_up - from);
    co_return co_await silence_passes(connection, from, silence, give_up);
}

asio::awaitable<BrowserHealth> ask_browser(CdpConnection& connection, std::optional<Clock::duration> bound,
                                           std::optional<Clock::time_point> give_up) {
    if (connection.is_closed()) co_return BrowserHealth::closed;
    auto raced = co_await (connection.send(Cdp::browser_get_version, json::Json::object()) ||
                           silence_after_earlier_words(connection, bound, give_up));
    if (raced.index() == 0) {
        const auto& outcome = std::get<0>(raced);
        co_return outcome.ok() || !outcome.error().is_closed() ? BrowserHealth::answers : BrowserHealth::closed;
    }
    if (connection.is_closed()) co_return BrowserHealth::closed;
    co_return std::get<1>(raced) ? BrowserHealth::silent : BrowserHealth::busy;
}

}  // namespace

asio::awaitable<BrowserHealth> check_browser_health(CdpConnection& connection, Clock::duration bound,
                                                    std::optional<Clock::time_point> give_up) {
    return ask_browser(connection, bound, give_up);
}

asio::awaitable<BrowserHealth> check_browser_health_until(CdpConnection& connection, Clock::time_point give_up) {
    return ask_browser(connection, std::nullopt, give_up);
}

}  // namespace mendrel::runner
