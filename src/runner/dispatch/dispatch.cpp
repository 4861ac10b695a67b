#include "runner/dispatch/dispatch.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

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

using Handler = dispatch::OpAnswer (*)(RunContext&, const std::string& op, const dispatch::Args&);

// A handler that needs only the run and the arguments.
template <dispatch::OpAnswer (*Operation)(RunContext&, const dispatch::Args&)>
dispatch::OpAnswer plain(RunContext& run, const std::string&, const dispatch::Args& args) {
    return Operation(run, args);
}

// waitFor's page-event form: a non-empty object naming a page, a dialog, a
// response or a download.
bool is_page_event_wait(const std::vector<Json>& args) {
    if (args.empty() || !args[0].is_object() || args[0].empty()) return false;
    for (const char* key : {"page", "dialog", "response", "download"})
        if (args[0].contains(key)) return true;
    return false;
}

dispatch::OpAnswer wait_for(RunContext& run, const std::string&, const dispatch::Args& args) {
    if (is_page_event_wait(args)) return dispatch::op_wait_for_page_event(run, args);
    return dispatch::op_wait_for(run, args);
}

struct Bound {
    std::string_view name;
    Handler handler;
};

// The handlers of the operations table's dispatcher rows.
constexpr std::array<Bound, 32> kHandlers{{
    {"find", plain<dispatch::op_find>},
    {"waitFor", wait_for},
    {"click", plain<dispatch::op_click>},
    {"fill", plain<dispatch::op_fill>},
    {"clear", plain<dispatch::op_clear>},
    {"press", plain<dispatch::op_press>},
    {"typeText", plain<dispatch::op_type_text>},
    {"readText", plain<dispatch::op_read_text>},
    {"readTable", plain<dispatch::op_read_table>},
    {"drag", plain<dispatch::op_drag>},
    {"clickAt", plain<dispatch::op_click_at>},
    {"expectText", plain<dispatch::op_expect_text>},
    {"expectVisible", dispatch::op_checkpoint},
    {"expectHidden", dispatch::op_checkpoint},
    {"expectValue", dispatch::op_checkpoint},
    {"expectUrl", dispatch::op_checkpoint},
    {"expectTable", dispatch::op_checkpoint},
    {"expectImage", dispatch::op_checkpoint},
    {"snapshot", plain<dispatch::op_snapshot>},
    {"cookies", plain<dispatch::op_cookies>},
    {"closePage", plain<dispatch::op_close_page>},
    {"answerDialogs", plain<dispatch::op_answer_dialogs>},
    {"upload", plain<dispatch::op_upload>},
    {"dismissWindows", plain<dispatch::op_dismiss_windows>},
    {"hover", plain<dispatch::op_hover>},
    {"select", plain<dispatch::op_select>},
    {"check", plain<dispatch::op_check>},
    {"scroll", plain<dispatch::op_scroll>},
    {"screenshot", plain<dispatch::op_screenshot>},
    {"wait", plain<dispatch::op_wait>},
    {"navigate", plain<dispatch::op_navigate>},
    {"request", plain<dispatch::op_request>},
}};

constexpr std::array<std::string_view, kHandlers.size()> kHandlerNames = [] {
    std::array<std::string_view, kHandlers.size()> names{};
    for (size_t i = 0; i < kHandlers.size(); ++i) names[i] = kHandlers[i].name;
    return names;
}();

}  // namespace

asio::awaitable<StepResult<Json>> dispatch_script_op(RunContext& run, const std::string& op,
                                                     const std::vector<Json>& args) {
    for (const auto& [name, handler] : kHandlers)
        if (name == op) co_return co_await handler(run, op, args);
    co_return StepError::error(dispatch::unknown_operation_text(op));
}

namespace dispatch {

std::span<const std::string_view> dispatched_operations() { return kHandlerNames; }

}  // namespace dispatch

}  // namespace mendrel::runner
