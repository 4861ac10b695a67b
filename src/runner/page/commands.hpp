#pragma once
// The primitives every browser step reaches its page through: one DevTools
// command, script evaluation by value, functions run on remote objects, and
// the settle pause after input.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/page/page.hpp"
#include "runner/page/step_error.hpp"

namespace mendrel::runner {

boost::asio::awaitable<StepResult<json::Json>> page_command(const Page& page, std::string method, json::Json params);
boost::asio::awaitable<StepResult<json::Json>> page_evaluate(const Page& page, std::string expression);
boost::asio::awaitable<StepResult<std::string>> page_url(const Page& page);
boost::asio::awaitable<FrameResult<json::Json>> call_function_on(const Page& page, std::string session_id,
                                                                 std::string object_id, std::string declaration,
                                                                 std::vector<json::Json> arguments);
// The two halves of `call_function_on`, for callers that send the call
// together with other commands: the Runtime.callFunctionOn parameters
// (the answer by value, promises awaited), and the reading of its answer.
json::Json function_call_params(std::string object_id, std::string declaration, std::vector<json::Json> arguments);
FrameResult<json::Json> function_call_answer(const CdpResult& result);

// What a step needs of an element to run a function on it.
struct ElementRef {
    std::shared_ptr<Page> page;
    std::string session_id;
    std::string object_id;
};
boost::asio::awaitable<StepResult<json::Json>> call_on_element(const ElementRef& element, std::string declaration,
                                                               std::vector<json::Json> values);

// 50 ms, then longer while a main-frame load is in progress on an open page,
// or a navigation the page asked for has not been taken up yet (the page
// is first caught up with, so that one an input action just started counts);
// Aborted once the run's phase deadline passes during that wait.
boost::asio::awaitable<StepResult<bool>> page_pause(const Page& page);

// The first line of a page exception's description (or its text).
std::string page_script_error(const json::Json& exception_details);

}  // namespace mendrel::runner
