/*
 * Ends an exploration session in two parts that callers run in this order: the session is closed
 * under its own lock, then a desktop session's lease is given up after a cleanup. A worker that
 * cannot be had comes back as a note rather than an exception, so the release still follows.
 */
#include "agent/explore/explore_close.hpp"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "runner/api/masking.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kExploreCloseLog = "mendrel_agent::explore";

}  // namespace

asio::awaitable<std::vector<std::string>> clean_after_session(Engines& engines) {
    auto sessions = engines.sessions();
    if (!sessions) co_return std::vector<std::string>{};
    std::shared_ptr<desktop::WorkerClient> worker;
    std::string failure;
    try {
        worker = co_await sessions->ensure_desktop_worker();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The message is copied out of the handler because the exception object is gone here; it stays
    // empty when the worker came back null without a throw.
    if (!worker) co_return std::vector<std::string>{fmt::format("no worker to clean up: {}", failure)};
    co_return co_await sessions->clean_after_run(std::move(worker));
}

asio::awaitable<void> release_session_desktop(Engines& engines, DesktopHold lease) {
    const auto notes = co_await clean_after_session(engines);
    if (!notes.empty())
        log::event(log::Level::info, kExploreCloseLog,
                   // The notes may name the session's windows: cut as shown.
                   TextMasker::of_result(
                       fmt::format("desktop cleanup after the exploration session: {}", fmt::join(notes, "; "))),
                   {});
    lease.release();
}

asio::awaitable<void> close_locked_session(runner::ExploreSessionSlot& slot) {
    auto held = co_await slot.lock();
    co_await held->close();
}

}  // namespace mendrel::agent
