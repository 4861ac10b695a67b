#include "runner/dispatch/dispatch.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "runner/checkpoints/checkpoints.hpp"
#include "runner/dispatch/operations.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace dispatch {

std::string unknown_operation_text(const std::string& op) {
    return fmt::format("app.{} is not part of the test API", op);
}

std::optional<std::string> first_unknown_key(const Json& object, const std::vector<std::string_view>& allowed) {
    if (!object.is_object()) return std::nullopt;
    for (const auto& [key, value] : object.items())
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return key;
    return std::nullopt;
}

}  // namespace dispatch

namespace {

using Handler = dispatch::OpAnswer (*)(RunContext&, const dispatch::Args&);

// The operations recognised by name once the page-event wait, the page and
// upload operations and the checkpoints have had their turn.
constexpr std::array<std::pair<std::string_view, Handler>, 23> kByName{{
    {"find", dispatch::op_find},
    {"fill", dispatch::op_fill},
    {"drag", dispatch::op_drag},
    {"wait", dispatch::op_wait},
    {"click", dispatch::op_click},
    {"clear", dispatch::op_clear},
    {"press", dispatch::op_press},
    {"hover", dispatch::op_hover},
    {"check", dispatch::op_check},
    {"select", dispatch::op_select},
    {"scroll", dispatch::op_scroll},
    {"waitFor", dispatch::op_wait_for},
    {"request", dispatch::op_request},
    {"clickAt", dispatch::op_click_at},
    {"cookies", dispatch::op_cookies},
    {"typeText", dispatch::op_type_text},
    {"readText", dispatch::op_read_text},
    {"snapshot", dispatch::op_snapshot},
    {"navigate", dispatch::op_navigate},
    {"readTable", dispatch::op_read_table},
    {"expectText", dispatch::op_expect_text},
    {"screenshot", dispatch::op_screenshot},
    {"dismissWindows", dispatch::op_dismiss_windows},
}};

// waitFor's page-event form: a non-empty object naming a page, a dialog, a
// response or a download.
bool is_page_event_wait(const std::vector<Json>& args) {
    if (args.empty() || !args[0].is_object() || args[0].empty()) return false;
    for (const char* key : {"page", "dialog", "response", "download"})
        if (args[0].contains(key)) return true;
    return false;
}

}  // namespace

asio::awaitable<StepResult<Json>> dispatch_script_op(RunContext& run, const std::string& op,
                                                     const std::vector<Json>& args) {
    if (op == "waitFor" && is_page_event_wait(args)) co_return co_await dispatch::op_wait_for_page_event(run, args);
    if (op == "closePage") co_return co_await dispatch::op_close_page(run, args);
    if (op == "answerDialogs") co_return co_await dispatch::op_answer_dialogs(run, args);
    if (op == "upload") co_return co_await dispatch::op_upload(run, args);
    if (auto answered = co_await run_checkpoint(run, op, args)) co_return std::move(*answered);
    for (const auto& [name, handler] : kByName)
        if (name == op) co_return co_await handler(run, args);
    co_return StepError::error(dispatch::unknown_operation_text(op));
}

}  // namespace mendrel::runner
