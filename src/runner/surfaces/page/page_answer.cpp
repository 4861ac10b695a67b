#include "runner/surfaces/page/page_answer.hpp"

#include "platform/job.hpp"
#include "platform/pid.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/log.hpp"
#include "runner/engines/cdp/batch.hpp"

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

namespace {

// What each renderer of the page's browser has used of the processors so
// far, by process: its processor time as the browser tells it, and the
// time its threads waited, ready, for one (read off the system; none when
// it cannot be read).
struct RendererUse {
    double cpu = 0;
    std::optional<std::chrono::microseconds> waited;
};

// Each renderer's use; none when the browser did not answer by `until`.
asio::awaitable<std::optional<std::map<int64_t, RendererUse>>> renderer_uses(const Page& page,
                                                                             Clock::time_point until) {
    auto raced = co_await (page.connection->send(Cdp::system_info_get_process_info, json::Json::object()) ||
                           Clock::sleep_until(until));
    if (raced.index() != 0) co_return std::nullopt;
    const CdpResult& r = std::get<0>(raced);
    if (!r.ok()) co_return std::nullopt;
    std::map<int64_t, RendererUse> uses;
    const json::Json list = json::value_at(r.value(), "/processInfo");
    if (list.is_array())
        for (const auto& process : list) {
            if (json::text_at(process, "/type") != "renderer") continue;
            const json::Json id = json::value_at(process, "/id");
            const json::Json cpu = json::value_at(process, "/cpuTime");
            if (!id.is_number_integer() || !cpu.is_number()) continue;
            RendererUse use{cpu.get<double>(), std::nullopt};
            const int64_t pid = id.get<int64_t>();
            if (pid > 0 && pid <= std::numeric_limits<platform::Pid>::max())
                use.waited = platform::process_waited(static_cast<platform::Pid>(pid));
            uses[pid] = use;
        }
    co_return uses;
}

// A renderer that waited this long for a processor while it was asked was
// ready to work: a loaded machine kept it off the processors, where one
// that is stopped, or holds still, waits for none.
constexpr std::chrono::microseconds kStarvedWait{10000};

// How often in a row, and how soon each time, the script engine must take
// the interrupt for the page to count as running a script: a page at a long
// task of its own takes one now and then, between the slices of its work
// (a parser's), never several at once.
constexpr int kEngineAsks = 3;
constexpr auto kEngineAnswerLimit = std::chrono::milliseconds(300);
constexpr auto kEngineAskPause = std::chrono::milliseconds(30);

// Whether the page's script engine takes the interrupt kEngineAsks times
// in a row, each within kEngineAnswerLimit, before `until`.
asio::awaitable<bool> script_engine_answers(const Page& page, Clock::time_point until) {
    for (int ask = 0; ask < kEngineAsks; ++ask) {
        if (ask > 0) co_await Clock::sleep(kEngineAskPause);
        const auto limit = std::min(until, Clock::now() + kEngineAnswerLimit);
        auto raced = co_await (page.connection->send(Cdp::performance_get_metrics, json::Json::object(),
                                                     page.session_id) ||
                               Clock::sleep_until(limit));
        if (raced.index() != 0) co_return false;
    }
    co_return true;
}

}  // namespace

asio::awaitable<PageLife> page_life(const Page& page, Clock::time_point until) {
    PageLife life;
    if (!page.connection) co_return life;
    // Both questions go out at once; the second reading of the processor
    // times is taken at the end.
    auto [before, engine] =
        co_await (renderer_uses(page, until) && script_engine_answers(page, until));
    life.script_running = engine;
    if (Clock::now() < until) co_await Clock::sleep_until(until);
    if (!before) co_return life;
    // The browser answered a moment ago: it answers again at once.
    auto after = co_await renderer_uses(page, Clock::now() + std::chrono::milliseconds(200));
    if (!after) co_return life;
    for (const auto& [pid, use] : *after) {
        auto it = before->find(pid);
        if (it == before->end()) continue;
        const bool ran = use.cpu > it->second.cpu;
        const bool starved =
            use.waited && it->second.waited && *use.waited - *it->second.waited >= kStarvedWait;
        if (ran || starved) life.renderer_working = true;
    }
    co_return life;
}

bool page_stopped(const Page& page, const PageLife& life) {
    if (!page_silent_long(page)) return false;
    return life.script_running || !life.renderer_working;
}

namespace {

// Whether a failed answer says the page's session is gone (the page closed
// or detached), not that the page took the question up.
bool session_gone(const CdpError& error) {
    if (error.kind != CdpError::Kind::Protocol) return true;
    return error.message.find("Target closed") != std::string::npos ||
           error.message.find("Session with given id") != std::string::npos;
}

// The questions of a mark, in turn: a trivial script, which the page's
// main thread must take up, and a picture of one pixel, whose frame must
// come (a page whose browser's GPU process is stopped takes scripts, and
// gives no pictures).
std::vector<CdpCommand> mark_questions(const std::string& session) {
    json::Json script = json::Json::object();
    script["expression"] = "0";
    script["returnByValue"] = true;
    json::Json picture = json::Json::object();
    picture["format"] = "jpeg";
    picture["quality"] = 1;
    picture["clip"] = {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"scale", 1}};
    std::vector<CdpCommand> questions;
    questions.push_back(CdpCommand{Cdp::runtime_evaluate, std::move(script), session});
    questions.push_back(CdpCommand{Cdp::page_capture_screenshot, std::move(picture), session});
    return questions;
}

// The questions of a mark to the page, one in flight at a time, each until
// the page takes it up: once it has answered them all the mark is lifted.
// A page at a long task of its own answers once the task ends; one whose
// script never yields, or whose renderer (or GPU process) is stopped,
// keeps its mark until it is closed (its session's end ends the question).
asio::awaitable<void> ask_until_answered(std::shared_ptr<CdpConnection> connection,
                                         std::shared_ptr<PageState> state, std::vector<CdpCommand> questions,
                                         std::string target) {
    for (auto& question : questions) {
        auto raced = co_await (connection->send(question.method, std::move(question.params),
                                                std::move(question.session)) ||
                               state->wait_closed());
        if (raced.index() != 0 || state->closed() || connection->is_closed()) co_return;
        const CdpResult& answer = std::get<0>(raced);
        if (!answer.ok() && session_gone(answer.error())) co_return;
    }
    if (state->on_answered_again())
        log::event(log::Level::debug, "mdr_runner::page", "the page answers again", {log::own("target", target)});
}

}  // namespace

asio::awaitable<bool> mark_not_answering(const Page& page, std::string why) {
    if (!page.state || page.state->closed()) co_return false;
    if (!page.state->on_not_answering(std::move(why))) co_return false;
    log::event(log::Level::debug, "mdr_runner::page", "the page is not answering",
               {log::own("target", page.target_id)});
    // The mark's questions: this mark's only ones, since a page is marked
    // again only once it has answered them.
    if (page.connection && !page.connection->is_closed())
        asio::co_spawn(co_await asio::this_coro::executor,
                       ask_until_answered(page.connection, page.state, mark_questions(page.session_id),
                                          page.target_id),
                       asio::detached);
    co_return true;
}

asio::awaitable<bool> mark_if_stopped(const Page& page, const PageLife& life, std::string why) {
    if (!page.state || page.state->closed()) co_return false;
    if (page.connection && page.connection->is_closed()) co_return false;
    if (!page_stopped(page, life)) {
        log::event(log::Level::debug, "mdr_runner::page", "a busy page left a command unanswered",
                   {log::own("target", page.target_id)});
        co_return false;
    }
    co_return co_await mark_not_answering(page, std::move(why));
}

namespace {

// Whether the session answers a trivial question by `until`.
asio::awaitable<bool> session_answers(const Page& page, std::string session, Clock::time_point until) {
    json::Json params = json::Json::object();
    params["expression"] = "0";
    params["returnByValue"] = true;
    auto raced = co_await (page.connection->send(Cdp::runtime_evaluate, std::move(params), std::move(session)) ||
                           Clock::sleep_until(until));
    co_return raced.index() == 0;
}

}  // namespace

asio::awaitable<std::optional<std::string>> frame_not_answering(
    const Page& page, std::function<bool(const std::string& target_id, const std::string& url)> wanted) {
    if (!page.state || !page.connection || page.connection->is_closed()) co_return std::nullopt;
    if (page.state->not_answering()) co_return std::nullopt;
    std::vector<std::pair<std::string, std::string>> targets;  // session, target
    page.state->with_frames([&](const FrameState& frames) {
        for (const auto& [session, target] : frames.child_sessions) targets.emplace_back(session, target);
    });
    if (targets.empty()) co_return std::nullopt;
    const auto until = Clock::now() + kPageAnswerLimit;
    // Every question at once, the page's own among them.
    auto ex = co_await asio::this_coro::executor;
    using Asked = decltype(asio::co_spawn(ex, session_answers(page, std::string(), until), asio::deferred));
    std::vector<Asked> asked;
    asked.push_back(asio::co_spawn(ex, session_answers(page, page.session_id, until), asio::deferred));
    for (const auto& [session, target] : targets)
        asked.push_back(asio::co_spawn(ex, session_answers(page, session, until), asio::deferred));
    auto [order, failures, answered] = co_await asio::experimental::make_parallel_group(std::move(asked))
                                           .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    // A page that does not answer itself is the part that stopped.
    if (failures[0] || !answered[0]) co_return std::nullopt;
    page.state->on_answered();
    for (size_t i = 0; i < targets.size(); ++i) {
        if (failures[i + 1] || answered[i + 1]) continue;
        // The browser tells the frame's address, whatever its renderer does.
        json::Json params = json::Json::object();
        params["targetId"] = targets[i].second;
        auto info = co_await (page.connection->send(Cdp::target_get_target_info, std::move(params)) ||
                              Clock::sleep(kPageAnswerLimit));
        if (info.index() != 0 || !std::get<0>(info).ok()) continue;
        std::string url = json::text_at(std::get<0>(info).value(), "/targetInfo/url");
        url = url.substr(0, url.find_first_of("?#"));
        if (wanted && !wanted(targets[i].second, url)) continue;
        co_return url;
    }
    co_return std::nullopt;
}

std::string frame_stopped_part(std::string_view url) { return fmt::format(" (the frame {} is not answering)", url); }

asio::awaitable<bool> mark_unanswered(const Page& page, std::string why, bool script_counts) {
    if (!page.state || page.state->not_answering() || page.state->closed()) co_return false;
    PageLife life = co_await page_life(page, Clock::now() + kPageLifeAsk);
    if (!script_counts) life.script_running = false;
    if (!page_stopped(page, life)) co_return co_await mark_if_stopped(page, life, std::move(why));
    // A frame of another process that does not answer while the page does
    // held the wait: the page has not stopped.
    if (co_await frame_not_answering(page)) co_return false;
    co_return co_await mark_if_stopped(page, life, std::move(why));
}

asio::awaitable<bool> page_answers(const Page& page, Clock::time_point bound) {
    if (!page.state || !page.connection) co_return true;
    if (page.state->not_answering()) co_return true;
    if (page.state->closed() || page.connection->is_closed()) co_return true;
    const auto asked = Clock::now();
    // The question's whole time, unless the caller's bound ends it sooner.
    const bool cut_short = bound < asked + kPageAnswerLimit;
    const auto limit = cut_short ? bound : asked + kPageAnswerLimit;
    json::Json params = json::Json::object();
    params["expression"] = "0";
    params["returnByValue"] = true;
    // What the page is at is asked beside the question, within its time.
    auto raced = co_await (page.connection->send(Cdp::runtime_evaluate, std::move(params), page.session_id) ||
                           page_life(page, limit));
    if (raced.index() == 0) {
        page.state->on_answered();
        co_return true;
    }
    // Cut short by the caller's bound: too short a question to tell, however
    // late its end is seen (the clock may have moved on while it was asked).
    if (cut_short) co_return true;
    if (page.state->closed() || page.connection->is_closed()) co_return true;
    co_await mark_if_stopped(page, std::get<1>(raced), std::string(kPageNotAnswering));
    co_return !page.state->not_answering().has_value();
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
