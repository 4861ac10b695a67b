/*
 * Closes a run on the desktop worker and sorts the outcome into a failure text, a list of
 * interruptions, or neither. end_desktop_run picks the link, and stores the list in the run only
 * when one came back.
 */
#include "runner/surfaces/desktop/desktop_run.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace mendrel::runner {

boost::asio::awaitable<DesktopEnd> end_desktop_session(WorkerLink& link, const std::string& app) {
    desktop::Op close = desktop::Op::Close{};
    auto answer = co_await link.request(std::move(close), kCloseDeadline);
    if (answer.ok()) {
        try {
            auto watched = desktop::from_content<desktop::Watched>(std::move(answer).value());
            co_return DesktopEnd{std::nullopt, std::move(watched.interrupted)};
        } catch (const json::ReadError& e) {
            // Gives an empty list, not none, so the run's stored interruptions are replaced by an
            // empty list.
            co_return DesktopEnd{fmt::format("desktop: the interruption report could not be read: {}", e.display()),
                                 std::vector<desktop::Interruption>{}};
        }
    }
    const auto& error = answer.error();
    // Both signs are required: a closed link alone, without "was ended" in the message, falls
    // through and fails nothing.
    if (error.kind == desktop::CallError::Kind::Worker && !link.is_open() &&
        error.message.find("was ended") != std::string::npos) {
        log::event(log::Level::warn, "mdr_runner::desktop", OwnText(fmt::format("desktop worker: {}", error.message)),
                   {log::own("app", app)});
        co_return DesktopEnd{fmt::format("desktop: {}; a new worker starts for the next run", error.message),
                             std::nullopt};
    }
    co_return DesktopEnd{};
}

boost::asio::awaitable<std::optional<std::string>> end_desktop_run(DesktopRun& run) {
    std::shared_ptr<WorkerLink> link = run.link;
    // A run without a link gets a temporary one over its worker, just for this call.
    if (!link) link = std::make_shared<ClientWorkerLink>(run.worker);
    auto end = co_await end_desktop_session(*link, run.app);
    if (end.interrupted) run.set_interruptions(std::move(*end.interrupted));
    co_return std::move(end.failure);
}

}  // namespace mendrel::runner
