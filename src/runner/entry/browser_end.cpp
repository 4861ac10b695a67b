#include "runner/entry/browser_end.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "runner/cdp/connection.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<std::string> browser_ended(std::shared_ptr<const BrowserLife> life) {
    if (!life) {
        const Watch<uint64_t> never{0};
        co_await never.changed(0);
    }
    co_return co_await life->wait_ended();
}

asio::awaitable<void> follow_browser_end(std::shared_ptr<const BrowserLife> life, std::shared_ptr<RunControl> control) {
    const std::string how = co_await browser_ended(std::move(life));
    control->fail(fmt::format("browser: {}", how));
}

asio::awaitable<void> name_browser_failure(const ContextBrowser* browser, RunResult& result, Clock::time_point bound) {
    if (!browser || result.result == RunOutcome::Passed) co_return;
    auto ended = [&] { return browser->life ? browser->life->ended() : std::nullopt; };
    std::optional<std::string> how = ended();
    if (!how && browser->connection) {
        // The question fits in what is left of the run's end, within
        // bounds: the run still ends in time. Only silence for that whole
        // while names the browser; one that talks meanwhile is busy.
        const auto limit =
            std::clamp<Clock::duration>(bound - Clock::now(), std::chrono::milliseconds(250), kBrowserAnswerLimit);
        if (browser->connection->is_closed()) {
            // The pipe ends with the process: the exit's text follows.
            const auto exit_wait =
                std::clamp<Clock::duration>(bound - Clock::now(), std::chrono::milliseconds(250), kBrowserAnswerLimit);
            auto raced = co_await (browser_ended(browser->life) || Clock::sleep(exit_wait));
            how = raced.index() == 0 ? std::get<0>(std::move(raced)) : std::string("browser connection closed");
        } else if (co_await check_browser_health(*browser->connection, limit, Clock::now() + limit) ==
                       BrowserHealth::silent &&
                   Clock::now() - browser->connection->last_received() >= kBrowserAnswerLimit) {
            // A short question near the run's end proves nothing alone: a
            // browser busy with one large piece of work (a big capture) is
            // quiet for a while. Only one that has said nothing for the
            // whole answer limit, the question included, is named.
            how = ended();
            if (!how) {
                how = std::string(kBrowserNotAnswering);
                if (browser->life) browser->life->note_not_answering();
            }
        }
    }
    if (!how) co_return;
    result.result = RunOutcome::Error;
    result.message = fmt::format("browser: {}", *how);
}

}  // namespace mendrel::runner
