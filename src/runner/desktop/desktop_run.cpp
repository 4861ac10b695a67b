#include "runner/desktop/desktop_run.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace mendrel::runner {

boost::asio::awaitable<std::optional<std::string>> end_desktop_run(DesktopRun& run) {
    desktop::Op close = desktop::Op::Close{};
    auto answer = co_await run.worker->request(std::move(close), kCloseDeadline);
    if (answer.ok()) {
        try {
            auto watched = desktop::from_content<desktop::Watched>(std::move(answer).value());
            run.set_interruptions(std::move(watched.interrupted));
        } catch (const json::ReadError& e) {
            run.set_interruptions({});
            co_return fmt::format("desktop: the interruption report could not be read: {}", e.display());
        }
        co_return std::nullopt;
    }
    const auto& error = answer.error();
    if (error.kind == desktop::CallError::Kind::Worker && !desktop::worker_link_open(*run.worker) &&
        error.message.find("was ended") != std::string::npos) {
        log::event(log::Level::warn, "mdr_runner::desktop", fmt::format("desktop worker: {}", error.message),
                   {log::text("app", run.app)});
        co_return fmt::format("desktop: {}; a new worker starts for the next run", error.message);
    }
    co_return std::nullopt;
}

}  // namespace mendrel::runner
