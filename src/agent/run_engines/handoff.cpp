#include "agent/run_engines/handoff.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/run_engines/engines.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/no_destructor.hpp"
#include "core/rfc3339.hpp"
#include "platform/simulated/processes.hpp"
#include "platform/simulated/sessions.hpp"

namespace mendrel::agent {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kHandoffLog = "mendrel_agent::engines";
constexpr auto kRenderPause = std::chrono::milliseconds(500);
constexpr auto kAfterSuccess = std::chrono::seconds(10);

// tscon blocks until it ends; it runs here, never on the runtime's threads.
// Never destroyed, as the work pools are not: at exit a destroyed pool would
// join a tscon still running and hand its answer to a runtime already gone.
asio::thread_pool& handoff_pool() {
    static NoDestructor<asio::thread_pool> pool(1);
    return *pool;
}

asio::awaitable<std::optional<std::string>> transfer_off_runtime(uint32_t session) {
    co_return co_await asio::co_spawn(
        handoff_pool(),
        [session]() -> asio::awaitable<std::optional<std::string>> {
            co_return platform::transfer_session_to_console(session);
        },
        asio::use_awaitable);
}

// Whether this pass tries the hand-off of the disconnected session.
bool handoff_due(Engines& engines, bool requested) {
    if (requested) return true;
    if (!engines.desktop_auto_reconnect() || engines.cleanup().locked()) return false;
    return engines.handoff_due();
}

}  // namespace

std::chrono::seconds handoff_retry_delay(uint32_t failures_before) {
    const uint32_t doublings = std::min<uint32_t>(failures_before, 10);
    return std::chrono::seconds(std::min<int64_t>(int64_t(10) << doublings, 300));
}

std::chrono::seconds Engines::handoff_tried(bool succeeded) {
    const auto now = Clock::now();
    return desktop_.with([&](DesktopSide& d) {
        std::chrono::seconds delay{};
        if (succeeded) {
            d.handoff_failures = 0;
            delay = kAfterSuccess;
        } else {
            delay = handoff_retry_delay(d.handoff_failures);
            if (d.handoff_failures < UINT32_MAX) ++d.handoff_failures;
        }
        d.handoff_next = now + delay;
        return delay;
    });
}

asio::awaitable<void> console_handoff(Engines& engines) {
    const auto* user = std::get_if<DesktopMode::User>(&engines.desktop_mode().kind);
    std::optional<platform::SessionInfo> session;
    if (user) session = platform::find_user_session(user->name);
    if (session) {
        // A request is used up by the first pass that finds the session.
        const bool requested = engines.take_handoff_request();
        if (session->state == platform::SessionState::Active) {
            engines.forget_handoffs();
        } else if (session->state == platform::SessionState::Disconnected && handoff_due(engines, requested)) {
            const uint32_t id = session->id;
            log::event(log::Level::info, kHandoffLog, "desktop session disconnected; attempting console handoff",
                       {log::display("session", id), log::own("user", user->name),
                        log::display("requested", requested)});
            auto failure = co_await transfer_off_runtime(id);
            const std::chrono::seconds delay = engines.handoff_tried(!failure);
            if (!failure) {
                log::event(log::Level::info, kHandoffLog, "console handoff succeeded",
                           {log::display("session", id), log::own("user", user->name)});
                engines.set_reconnected_at(Timestamp::from(Clock::system_now()));
                co_await Clock::sleep(kRenderPause);
            } else {
                log::event(log::Level::warn, kHandoffLog, OwnText("console handoff failed: " + *failure),
                           {log::display("session", id), log::own("user", user->name),
                            log::display("retry_in_s", delay.count())});
            }
        }
    }
    refresh_desktop_session(engines);
}

}  // namespace mendrel::agent
