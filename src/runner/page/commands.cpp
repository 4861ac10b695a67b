#include "runner/page/commands.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_member.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

StepError browser_error(const CdpError& error) { return StepError::error(fmt::format("browser: {}", error.display())); }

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
    if (error.is_closed()) return false;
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

asio::awaitable<StepResult<Json>> page_command(const Page& page, std::string method, Json params) {
    auto r = co_await page.connection->send(std::move(method), std::move(params), page.session_id);
    if (!r.ok()) co_return browser_error(r.error());
    co_return std::move(r).value();
}

asio::awaitable<StepResult<Json>> page_evaluate(const Page& page, std::string expression) {
    Json params = Json::object();
    params["expression"] = std::move(expression);
    auto r = co_await page_command(page, std::string("Runtime.evaluate"), by_value(std::move(params)));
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

asio::awaitable<FrameResult<Json>> call_function_on(const Page& page, std::string session_id, std::string object_id,
                                                    std::string declaration, std::vector<Json> arguments) {
    Json params = Json::object();
    params["objectId"] = std::move(object_id);
    params["functionDeclaration"] = std::move(declaration);
    params["arguments"] = Json::array();
    for (auto& a : arguments) params["arguments"].push_back(std::move(a));
    auto r = co_await page.connection->send(std::string("Runtime.callFunctionOn"), by_value(std::move(params)),
                                            std::move(session_id));
    if (!r.ok()) co_return map_cdp_error(r.error());
    const Json& answer = r.value();
    if (answer.is_object() && answer.contains("exceptionDetails"))
        co_return FrameError::other(
            StepError::error(fmt::format("page script: {}", page_script_error(answer["exceptionDetails"]))));
    co_return result_value(answer);
}

asio::awaitable<StepResult<Json>> call_on_element(const ElementRef& element, std::string declaration,
                                                  std::vector<Json> values) {
    std::vector<Json> arguments;
    for (auto& v : values) {
        Json a = Json::object();
        a["value"] = std::move(v);
        arguments.push_back(std::move(a));
    }
    auto r = co_await call_function_on(*element.page, element.session_id, element.object_id, std::move(declaration),
                                       std::move(arguments));
    if (!r.ok()) co_return frame_went_away_error(std::move(r).error());
    co_return std::move(r).value();
}

asio::awaitable<StepResult<bool>> page_pause(const Page& page) {
    co_await Clock::sleep(std::chrono::milliseconds(50));
    while (page.state->loading.load() && !page.state->closed.load()) {
        if (page.run_control->check_deadline()) co_return StepError::aborted();
        co_await Clock::sleep(std::chrono::milliseconds(50));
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
