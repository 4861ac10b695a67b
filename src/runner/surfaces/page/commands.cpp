#include "runner/surfaces/page/commands.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_member.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/surfaces/page/page_answer.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using json::Json;

StepError browser_error(const CdpError& error) {
    // A page given up on is no error of the browser: the test meets it as
    // a failure, in the words of what found it.
    if (error.is_unanswered()) return StepError::fail(error.message);
    return StepError::error(fmt::format("browser: {}", error.display()));
}

bool is_stale_error(const CdpError& error) {
    static constexpr const char* kStale[] = {"context",
                                             "No frame",
                                             "Frame with the given id",
                                             "Session with given id",
                                             "Could not find node",
                                             "No node with given id",
                                             "does not belong to the document",
                                             "Cannot find object",
                                             "Inspected target navigated or closed",
                                             "Target closed",
                                             "Frame not found"};
    if (error.is_closed() || error.is_unanswered()) return false;
    for (const char* text : kStale)
        if (error.message.find(text) != std::string::npos) return true;
    return false;
}

FrameError map_cdp_error(const CdpError& error) {
    if (is_stale_error(error)) return FrameError::from_cdp(error);
    return FrameError::other(browser_error(error));
}

StepError frame_went_away_error(FrameError error) {
    switch (error.kind) {
        case FrameError::Kind::Gone: return StepError::error("browser: the frame went away");
        case FrameError::Kind::Cdp: return browser_error(error.cdp);
        case FrameError::Kind::Other: break;
    }
    return std::move(error.step);
}

namespace {

Json by_value(Json params) {
    params["returnByValue"] = true;
    params["awaitPromise"] = true;
    return params;
}

Json result_value(const Json& answer) {
    return json::value_at(answer, "/result/value");
}

}  // namespace

namespace {

// Why a wait on the page ended without an answer: the page's mark.
std::string given_up_because(const Page& page) {
    if (page.state)
        if (auto why = page.state->not_answering()) return std::move(*why);
    return std::string(kPageNotAnswering);
}

// Returns once the page is marked not answering; never for a page without
// state.
asio::awaitable<void> page_marked(const Page& page) {
    if (page.state) {
        co_await page.state->wait_not_answering();
        co_return;
    }
    const Watch<uint64_t> never{0};
    co_await never.changed(0);
}

// Whether the page's own thread gave this answer: a script's (the browser
// answers the rest itself, however the page fares).
bool answered_by_page(CdpMethod method, const CdpResult& answer) {
    if (!answer.ok() && answer.error().kind != CdpError::Kind::Protocol) return false;
    return method == Cdp::runtime_evaluate || method == Cdp::runtime_call_function_on;
}

bool given_up_already(const Page& page) { return page.state && page.state->not_answering(); }

}  // namespace

asio::awaitable<CdpResult> page_send(const Page& page, CdpMethod method, Json params,
                                     std::optional<std::string> session) {
    const std::string name(method.name());
    if (given_up_already(page)) co_return CdpError::unanswered(name, given_up_because(page));
    auto raced = co_await (page.connection->send(method, std::move(params), std::move(session)) || page_marked(page));
    if (raced.index() == 0) {
        CdpResult answer = std::get<0>(std::move(raced));
        if (page.state && answered_by_page(method, answer)) page.state->on_answered();
        co_return answer;
    }
    co_return CdpError::unanswered(name, given_up_because(page));
}

asio::awaitable<CdpResult> page_send(const Page& page, CdpMethod method, Json params) {
    co_return co_await page_send(page, method, std::move(params), page.session_id);
}

asio::awaitable<std::vector<CdpResult>> page_batch(const Page& page, std::vector<CdpCommand> commands) {
    std::vector<std::string> names;
    std::vector<CdpMethod> methods;
    for (const auto& c : commands) {
        names.emplace_back(c.method.name());
        methods.push_back(c.method);
    }
    auto unanswered = [&] {
        std::vector<CdpResult> out;
        for (const auto& name : names) out.push_back(CdpError::unanswered(name, given_up_because(page)));
        return out;
    };
    if (given_up_already(page)) co_return unanswered();
    auto raced = co_await (send_batch(page.connection, std::move(commands)) || page_marked(page));
    if (raced.index() == 0) {
        std::vector<CdpResult> answers = std::get<0>(std::move(raced));
        if (page.state)
            for (size_t i = 0; i < answers.size() && i < methods.size(); ++i)
                if (answered_by_page(methods[i], answers[i])) {
                    page.state->on_answered();
                    break;
                }
        co_return answers;
    }
    co_return unanswered();
}

asio::awaitable<StepResult<Json>> page_command(const Page& page, CdpMethod method, Json params) {
    auto r = co_await page_send(page, method, std::move(params));
    if (!r.ok()) co_return browser_error(r.error());
    co_return std::move(r).value();
}

asio::awaitable<StepResult<Json>> page_evaluate(const Page& page, std::string expression) {
    Json params = Json::object();
    params["expression"] = std::move(expression);
    auto r = co_await page_command(page, Cdp::runtime_evaluate, by_value(std::move(params)));
    if (!r.ok()) co_return std::move(r).error();
    const Json& answer = r.value();
    if (answer.is_object() && answer.contains("exceptionDetails"))
        co_return StepError::error(fmt::format("page script: {}", page_script_error(answer["exceptionDetails"])));
    co_return result_value(answer);
}

asio::awaitable<StepResult<std::string>> page_url(const Page& page) {
    auto r = co_await page_evaluate(page, std::string("location.href"));
    if (!r.ok()) co_return std::move(r).error();
    co_return r.value().is_string() ? r.value().get<std::string>() : std::string();
}

CdpCommand function_call(std::string session_id, std::string object_id, std::string declaration,
                         std::vector<Json> arguments) {
    Json params = Json::object();
    params["objectId"] = std::move(object_id);
    params["functionDeclaration"] = std::move(declaration);
    params["arguments"] = Json::array();
    for (auto& a : arguments) params["arguments"].push_back(std::move(a));
    return CdpCommand{Cdp::runtime_call_function_on, by_value(std::move(params)), std::move(session_id)};
}

FrameResult<Json> function_call_result(const CdpResult& r) {
    if (!r.ok()) return map_cdp_error(r.error());
    const Json& answer = r.value();
    if (answer.is_object() && answer.contains("exceptionDetails"))
        return FrameError::other(
            StepError::error(fmt::format("page script: {}", page_script_error(answer["exceptionDetails"]))));
    return result_value(answer);
}

asio::awaitable<FrameResult<Json>> call_function_on(const Page& page, std::string session_id, std::string object_id,
                                                    std::string declaration, std::vector<Json> arguments) {
    CdpCommand call = function_call(std::move(session_id), std::move(object_id), std::move(declaration),
                                    std::move(arguments));
    auto r = co_await page_send(page, std::move(call.method), std::move(call.params), std::move(call.session));
    co_return function_call_result(r);
}

namespace {

// Each value as a call argument.
std::vector<Json> value_arguments(std::vector<Json> values) {
    std::vector<Json> arguments;
    for (auto& v : values) {
        Json a = Json::object();
        a["value"] = std::move(v);
        arguments.push_back(std::move(a));
    }
    return arguments;
}

}  // namespace

CdpCommand element_call(const ElementRef& element, std::string declaration, std::vector<Json> values) {
    return function_call(element.session_id, element.object_id, std::move(declaration),
                         value_arguments(std::move(values)));
}

StepResult<Json> element_call_result(const CdpResult& r) {
    auto result = function_call_result(r);
    if (!result.ok()) return frame_went_away_error(std::move(result).error());
    return std::move(result).value();
}

asio::awaitable<StepResult<Json>> call_on_element(const ElementRef& element, std::string declaration,
                                                  std::vector<Json> values) {
    auto r = co_await call_function_on(*element.page, element.session_id, element.object_id, std::move(declaration),
                                       value_arguments(std::move(values)));
    if (!r.ok()) co_return frame_went_away_error(std::move(r).error());
    co_return std::move(r).value();
}

namespace {

// The pause after an action, and each further wait while the page loads.
constexpr auto kSettle = std::chrono::milliseconds(50);

// Brings the page's state up to what the page itself has done. The answer
// to an input action comes back on another path than the page's own
// events, so it may overtake the page's word that the action asked for a
// navigation. The page answers a command only after the events of what it
// did before went out, and a flush queued behind them once the answer is in
// tells when the pump has taken them; after that, `loading` and
// `navigation_requested` hold whatever the action started. The round trip
// and the flush wait at most a second together, and never past the phase
// deadline: a page that does not answer (a script keeping it busy) or a
// pump that is gone costs no more than that.
asio::awaitable<void> catch_up_with_page(const Page& page) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (!page.connection || !page.events || page.session_id.empty()) co_return;
    auto deadline = Clock::now() + std::chrono::seconds(1);
    if (page.run_control) deadline = std::min(deadline, page.run_control->deadline());
    if (Clock::now() >= deadline) co_return;
    Json params = Json::object();
    params["expression"] = "0";
    auto round_trip = page_send(page, Cdp::runtime_evaluate, std::move(params), page.session_id);
    auto answered = co_await (std::move(round_trip) || Clock::sleep_until(deadline));
    if (answered.index() != 0 || page.connection->is_closed()) co_return;
    EventSender sender = page.event_sender.lock();
    if (!sender) co_return;
    co_await flush_page_events(*page.events, sender, deadline);
}

}  // namespace

asio::awaitable<StepResult<bool>> page_pause(const Page& page) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The catch-up's round trip is about what the action itself set off, so
    // it runs within the pause rather than after it.
    if (page.state->closed())
        co_await Clock::sleep(kSettle);
    else
        co_await (Clock::sleep(kSettle) && catch_up_with_page(page));
    // A navigation the page asked for becomes a load once the browser takes
    // it up; until then there is nothing to see on the page yet either.
    auto busy = [&] {
        return (page.state->loading() || page.state->navigation_requested()) && !page.state->closed();
    };
    while (busy()) {
        if (page.run_control->check_deadline()) co_return StepError::aborted();
        co_await Clock::sleep(kSettle);
    }
    co_return true;
}

std::string page_script_error(const json::Json& details) {
    std::string text;
    if (const std::string* description = json::string_at(details, "/exception/description")) {
        text = *description;
    } else if (const std::string* plain = json::string_member(details, "text")) {
        text = *plain;
    } else {
        text = "exception";
    }
    auto nl = text.find('\n');
    if (nl == std::string::npos) return text;
    text.resize(nl);
    if (text.ends_with('\r')) text.pop_back();
    return text;
}

}  // namespace mendrel::runner
