#include "runner/surfaces/page/page_answer.hpp"

#include "platform/job.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/log.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::optional<std::string> page_not_answering(const Page& page) {
    if (!page.state) return std::nullopt;
    return page.state->not_answering();
}

bool page_silent_long(const Page& page) {
    if (!page.state) return true;
    const auto last = page.state->last_answered();
    return !last || Clock::now() - *last >= kPageSilenceToMark;
}

std::string not_taken_from(std::string_view why) { return fmt::format("not taken: {}", why); }

asio::awaitable<bool> page_answers(const Page& page, Clock::time_point until) {
    if (!page.state || !page.connection) co_return true;
    if (page.state->not_answering()) co_return true;
    if (page.state->closed() || page.connection->is_closed()) co_return true;
    const auto asked = Clock::now();
    const auto limit = std::min(until, asked + kPageAnswerLimit);
    json::Json params = json::Json::object();
    params["expression"] = "0";
    params["returnByValue"] = true;
    auto raced = co_await (page.connection->send(Cdp::runtime_evaluate, std::move(params), page.session_id) ||
                           Clock::sleep_until(limit));
    if (raced.index() == 0) {
        page.state->on_answered();
        co_return true;
    }
    // Cut short by the caller's bound: too short a question to tell.
    if (Clock::now() - asked < kPageAnswerLimit) co_return true;
    if (page.state->closed() || page.connection->is_closed()) co_return true;
    if (!page_silent_long(page)) {
        log::event(log::Level::debug, "mdr_runner::page", "a busy page left a question unanswered",
                   {log::own("target", page.target_id)});
        co_return true;
    }
    if (page.state->on_not_answering(std::string(kPageNotAnswering)))
        log::event(log::Level::debug, "mdr_runner::page", "the page is not answering",
                   {log::own("target", page.target_id)});
    co_return false;
}

std::string with_stopped_part(std::string why, int browser_process) {
    if (browser_process <= 0) return why;
    bool renderer = false, gpu = false;
    for (const auto& type : platform::stopped_helper_types(browser_process)) {
        renderer = renderer || type == "renderer";
        gpu = gpu || type == "gpu-process";
    }
    if (renderer && gpu) return why + " (its renderer and the browser's GPU process are stopped)";
    if (renderer) return why + " (its renderer is stopped)";
    if (gpu) return why + " (the browser's GPU process is stopped)";
    return why;
}

}  // namespace mendrel::runner
