#pragma once
// The operations of the script API, one function each, grouped in files by
// what they do. The dispatcher (dispatch.hpp) recognises an operation, reads
// the arguments its row gives a kind (call_args.hpp) and calls its function
// with the run and the call's arguments.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/control/step_error.hpp"
#include "runner/run_context/call_args.hpp"
#include "runner/run_context/run_context.hpp"

namespace mendrel::runner::dispatch {

// The call's arguments, those the row gives a kind already read.
using Args = CallArgs;
using OpAnswer = boost::asio::awaitable<StepResult<json::Json>>;

// The handler of a row that a test build adds to the operations table
// (documents/script/script_operations.hpp): the dispatcher of that build binds
// each of its kExtraHandlers (a header MENDREL_EXTRA_HANDLERS names) after
// its own, and holds the call to the row as it holds any other.
struct ExtraHandler {
    std::string_view name;
    OpAnswer (*handler)(RunContext& run, const std::string& op, const Args& args);
};

// The names of the operations the dispatcher has a handler for: the rows of
// the operations table it carries out, each once (dispatch.cpp).
std::span<const std::string_view> dispatched_operations();

// The text that refuses an operation the test API does not know.
std::string unknown_operation_text(const std::string& op);

// The first key of the object (in key order) not among `allowed`; nothing
// when every key is allowed or the value is not an object.
std::optional<std::string> first_unknown_key(const json::Json& object, const std::vector<std::string_view>& allowed);

// Locating and waiting (locate_wait.cpp).
OpAnswer op_find(RunContext& run, const Args& args);
OpAnswer op_wait_for(RunContext& run, const Args& args);
OpAnswer op_wait(RunContext& run, const Args& args);
// The page-event form of waitFor: { page }, { dialog }, { response } or
// { download } (page_event_wait.cpp).
OpAnswer op_wait_for_page_event(RunContext& run, const Args& args);

// Pointer operations (pointer_ops.cpp).
OpAnswer op_click(RunContext& run, const Args& args);
OpAnswer op_click_at(RunContext& run, const Args& args);
OpAnswer op_hover(RunContext& run, const Args& args);
OpAnswer op_drag(RunContext& run, const Args& args);
OpAnswer op_scroll(RunContext& run, const Args& args);

// Text entry and forms (text_entry.cpp).
OpAnswer op_fill(RunContext& run, const Args& args);
OpAnswer op_clear(RunContext& run, const Args& args);
OpAnswer op_press(RunContext& run, const Args& args);
OpAnswer op_type_text(RunContext& run, const Args& args);
OpAnswer op_select(RunContext& run, const Args& args);
OpAnswer op_check(RunContext& run, const Args& args);

// Reading and evidence (reads.cpp).
OpAnswer op_read_text(RunContext& run, const Args& args);
OpAnswer op_read_table(RunContext& run, const Args& args);
OpAnswer op_snapshot(RunContext& run, const Args& args);
OpAnswer op_screenshot(RunContext& run, const Args& args);
OpAnswer op_cookies(RunContext& run, const Args& args);

// expectText, the dispatcher's own checkpoint (checkpoint_ops.cpp); the
// other expect operations are bound to the checkpoints themselves.
OpAnswer op_expect_text(RunContext& run, const Args& args);

// Pages, dialogs and windows (page_ops.cpp).
OpAnswer op_navigate(RunContext& run, const Args& args);
OpAnswer op_close_page(RunContext& run, const Args& args);
OpAnswer op_answer_dialogs(RunContext& run, const Args& args);
OpAnswer op_dismiss_windows(RunContext& run, const Args& args);

// HTTP requests (request_op.cpp).
OpAnswer op_request(RunContext& run, const Args& args);

// File uploads (upload_op.cpp).
OpAnswer op_upload(RunContext& run, const Args& args);

}  // namespace mendrel::runner::dispatch
