#pragma once
// The operations of the script API, grouped in files by what they do. Each
// dispatcher row of the operations table has one handler: an overload of
// `handle` taking the row's tag first (Op<kOpFind>), declared here, or in
// checkpoint:: for the expect checkpoints (checkpoints.hpp,
// checkpoint_polls.hpp). The dispatcher (dispatch.hpp) finds each row's
// handler from the row at compile time, reads the arguments the row gives a
// kind (call_args.hpp) and calls it with the run and the call's arguments.
// A new operation is its row, its handler declared and defined, and its
// test; a row without a handler, or with two, does not compile.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/operations/run_context/call_args.hpp"
#include "runner/operations/run_context/run_context.hpp"

namespace mendrel::runner::dispatch {

// The call's arguments, those the row gives a kind already read.
using Args = CallArgs;
using OpAnswer = boost::asio::awaitable<StepResult<json::Json>>;

// The names of the operations the dispatcher has a handler for: the rows of
// the operations table it carries out, each once (dispatch.cpp).
std::span<const std::string_view> dispatched_operations();

// The text that refuses an operation the test API does not know.
std::string unknown_operation_text(const std::string& op);

// The first key of the object (in key order) not among `allowed`; nothing
// when every key is allowed or the value is not an object.
std::optional<std::string> first_unknown_key(const json::Json& object, const std::vector<std::string_view>& allowed);

// Locating and waiting (locate_wait.cpp).
OpAnswer handle(Op<kOpFind>, RunContext& run, const Args& args);
// waitFor reads its own arguments: its target is a selector in one of its
// forms only, and the page-event forms take their own options. It hands the
// call to one of its forms.
OpAnswer handle(Op<kOpWaitFor>, RunContext& run, const std::vector<json::Json>& args);
OpAnswer handle(Op<kOpWait>, RunContext& run, const Args& args);
// The page-event form of waitFor: { page }, { dialog }, { response } or
// { download } (page_event_wait.cpp).
OpAnswer op_wait_for_page_event(RunContext& run, const std::vector<json::Json>& args);

// Pointer operations (pointer_ops.cpp).
OpAnswer handle(Op<kOpClick>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpClickAt>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpHover>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpDrag>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpScroll>, RunContext& run, const Args& args);

// Text entry and forms (text_entry.cpp).
OpAnswer handle(Op<kOpFill>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpClear>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpPress>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpTypeText>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpSelect>, RunContext& run, const Args& args);
// select's options, read before its selector (the row's read_first): a
// malformed call says so in either kind of test.
std::optional<StepError> read_first(Op<kOpSelect>, RunContext& run, const json::Json& arg);
OpAnswer handle(Op<kOpCheck>, RunContext& run, const Args& args);

// Reading and evidence (read_ops.cpp).
OpAnswer handle(Op<kOpReadText>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpReadTable>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpSnapshot>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpScreenshot>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpCookies>, RunContext& run, const Args& args);

// expectText, the dispatcher's own checkpoint (checkpoint_ops.cpp); the
// other expect operations are the checkpoints' own handlers.
OpAnswer handle(Op<kOpExpectText>, RunContext& run, const Args& args);

// Pages, dialogs and windows (page_ops.cpp).
OpAnswer handle(Op<kOpNavigate>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpClosePage>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpAnswerDialogs>, RunContext& run, const Args& args);
OpAnswer handle(Op<kOpDismissWindows>, RunContext& run, const Args& args);
// dismissWindows' rules, read before the test kind is looked at: the trace
// shows how many rules a call gave, whichever kind of test refuses it.
std::optional<StepError> read_first(Op<kOpDismissWindows>, RunContext& run, const json::Json& arg);

// HTTP requests (request_op.cpp).
OpAnswer handle(Op<kOpRequest>, RunContext& run, const Args& args);

// File uploads (upload_op.cpp).
OpAnswer handle(Op<kOpUpload>, RunContext& run, const Args& args);

}  // namespace mendrel::runner::dispatch
