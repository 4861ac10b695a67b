#pragma once
// The primitives every browser step reaches its page through: one DevTools
// command, script evaluation by value, functions run on remote objects, and
// the settle pause after input.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/engines/cdp/batch.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {

// The one way a command reaches a page (or a frame of it): sent on the
// page's connection to `session` (none: the browser's own), and given up
// unanswered (CdpError::unanswered) the moment the page is marked not
// answering, at once when it already is. So nothing of any phase waits on
// a page found so, whoever waits; the run's end bounds each wait where it
// is raced (the operation, the evidence, the result).
boost::asio::awaitable<CdpResult> page_send(const Page& page, CdpMethod method, json::Json params,
                                            std::optional<std::string> session);
// The page's session.
boost::asio::awaitable<CdpResult> page_send(const Page& page, CdpMethod method, json::Json params);
// send_batch through the same door: every outcome unanswered when given up.
boost::asio::awaitable<std::vector<CdpResult>> page_batch(const Page& page, std::vector<CdpCommand> commands);

boost::asio::awaitable<StepResult<json::Json>> page_command(const Page& page, CdpMethod method, json::Json params);
boost::asio::awaitable<StepResult<json::Json>> page_evaluate(const Page& page, std::string expression);
boost::asio::awaitable<StepResult<std::string>> page_url(const Page& page);
// The Runtime.callFunctionOn that runs `declaration` on the object, answering
// by value once a promise it returns settles, and the reading of its answer:
// the value, or the page script's exception. `call_function_on` is the two
// in one round trip; apart they let a call travel in a batch.
CdpCommand function_call(std::string session_id, std::string object_id, std::string declaration,
                         std::vector<json::Json> arguments);
FrameResult<json::Json> function_call_result(const CdpResult& r);

boost::asio::awaitable<FrameResult<json::Json>> call_function_on(const Page& page, std::string session_id,
                                                                 std::string object_id, std::string declaration,
                                                                 std::vector<json::Json> arguments);

// What a step needs of an element to run a function on it.
struct ElementRef {
    std::shared_ptr<Page> page;
    std::string session_id;
    std::string object_id;
};
boost::asio::awaitable<StepResult<json::Json>> call_on_element(const ElementRef& element, std::string declaration,
                                                               std::vector<json::Json> values);
// `call_on_element` apart: the command, and its answer as the step reads it.
CdpCommand element_call(const ElementRef& element, std::string declaration, std::vector<json::Json> values);
StepResult<json::Json> element_call_result(const CdpResult& r);

// 50 ms, then longer while a main-frame load is in progress on an open page,
// or a navigation the page asked for has not been taken up yet (the page
// is first caught up with, so that one an input action just started counts);
// Aborted once the run's phase deadline passes during that wait.
boost::asio::awaitable<StepResult<bool>> page_pause(const Page& page);

// The first line of a page exception's description (or its text).
std::string page_script_error(const json::Json& exception_details);

}  // namespace mendrel::runner
