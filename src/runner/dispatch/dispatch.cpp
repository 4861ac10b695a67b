#include "runner/dispatch/dispatch.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "runner/checkpoints/checkpoint_polls.hpp"
#include "runner/checkpoints/checkpoints.hpp"
#include "runner/api_text/option_checks.hpp"
#include "runner/api_text/script_operations.hpp"
#include "runner/dispatch/operations.hpp"
#include "runner/run_context/arg_checks.hpp"
#include "runner/run_context/call_args.hpp"
#include "runner/run_context/structured_args.hpp"

#ifdef MENDREL_EXTRA_HANDLERS
#include MENDREL_EXTRA_HANDLERS
#else
namespace mendrel::runner::dispatch {
inline constexpr std::array<ExtraHandler, 0> kExtraHandlers{};
}  // namespace mendrel::runner::dispatch
#endif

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
bool is_page_event_wait(const dispatch::Args& args) {
    const Json& target = args.at(0);
    if (!target.is_object() || target.empty()) return false;
    for (const auto& form : kWaitForForms)
        if (form.page_event && target.contains(std::string(form.name))) return true;
    return false;
}

dispatch::OpAnswer wait_for(RunContext& run, const std::string&, const dispatch::Args& args) {
    if (is_page_event_wait(args)) return dispatch::op_wait_for_page_event(run, args);
    return dispatch::op_wait_for(run, args);
}

// How a handler reads the plain argument its row reads first (the
// arguments of a kind in the row are read by it): a malformed call says so
// in either kind of test, before the others.
using FirstRead = std::optional<StepError> (*)(RunContext&, const Json& arg);

// Who reads a call's arguments by the row's kinds (call_args.hpp): the
// dispatcher before the handler, or the handler itself, for an operation
// whose first argument takes its kind only in some forms of the call.
enum class ArgsRead : uint8_t { ByRow, ByHandler };
constexpr ArgsRead kReadByHandler = ArgsRead::ByHandler;

// A handler of the dispatcher, or of the checkpoints (the expect
// operations that wait for a condition), bound to its row by name.
struct Bound {
    std::string_view name;
    Handler handler = nullptr;
    bool checkpoint = false;
    FirstRead first_read = nullptr;
    ArgsRead args = ArgsRead::ByRow;
    // Its row, found once when the bindings are made, not at every call.
    const ScriptOperation* row = nullptr;
};

template <typename T>
std::optional<StepError> error_of(StepResult<T>&& result) {
    if (result.ok()) return std::nullopt;
    return std::move(result).error();
}

// select's options.
std::optional<StepError> read_select_options(RunContext&, const Json& arg) {
    return error_of(parse_select_options(arg));
}

// The trace shows how many rules a call gave.
std::optional<StepError> read_dismiss_rules(RunContext& run, const Json& arg) {
    auto rules = parse_dismiss_rules(arg);
    if (!rules.ok()) return std::move(rules).error();
    run.details.arg = Json{{"count", rules.value().size()}};
    return std::nullopt;
}

template <dispatch::OpAnswer (*Operation)(RunContext&, const dispatch::Args&)>
constexpr Bound checkpoint_op(std::string_view name) {
    return {name, plain<Operation>, true};
}

// The handlers of the operations table's own dispatcher rows.
constexpr std::array kOwnHandlers{
    Bound{kOpFind, plain<dispatch::op_find>},
    // Its target is a selector in one of its forms only; the page-event
    // forms take their own options.
    Bound{kOpWaitFor, wait_for, false, nullptr, kReadByHandler},
    Bound{kOpClick, plain<dispatch::op_click>},
    Bound{kOpFill, plain<dispatch::op_fill>},
    Bound{kOpClear, plain<dispatch::op_clear>},
    Bound{kOpPress, plain<dispatch::op_press>},
    Bound{kOpTypeText, plain<dispatch::op_type_text>},
    Bound{kOpReadText, plain<dispatch::op_read_text>},
    Bound{kOpReadTable, plain<dispatch::op_read_table>},
    Bound{kOpDrag, plain<dispatch::op_drag>},
    Bound{kOpClickAt, plain<dispatch::op_click_at>},
    Bound{kOpExpectText, plain<dispatch::op_expect_text>},
    checkpoint_op<expect_visible>(kOpExpectVisible),
    checkpoint_op<expect_hidden>(kOpExpectHidden),
    checkpoint_op<expect_value>(kOpExpectValue),
    checkpoint_op<expect_url>(kOpExpectUrl),
    checkpoint_op<checkpoint::expect_table>(kOpExpectTable),
    checkpoint_op<checkpoint::expect_image>(kOpExpectImage),
    Bound{kOpSnapshot, plain<dispatch::op_snapshot>},
    Bound{kOpCookies, plain<dispatch::op_cookies>},
    Bound{kOpClosePage, plain<dispatch::op_close_page>},
    Bound{kOpAnswerDialogs, plain<dispatch::op_answer_dialogs>},
    Bound{kOpUpload, plain<dispatch::op_upload>},
    Bound{kOpDismissWindows, plain<dispatch::op_dismiss_windows>, false, read_dismiss_rules},
    Bound{kOpHover, plain<dispatch::op_hover>},
    Bound{kOpSelect, plain<dispatch::op_select>, false, read_select_options},
    Bound{kOpCheck, plain<dispatch::op_check>},
    Bound{kOpScroll, plain<dispatch::op_scroll>},
    Bound{kOpScreenshot, plain<dispatch::op_screenshot>},
    Bound{kOpWait, plain<dispatch::op_wait>},
    Bound{kOpNavigate, plain<dispatch::op_navigate>},
    Bound{kOpRequest, plain<dispatch::op_request>},
};

// Those, then a test build's handlers of the rows it adds.
constexpr auto kHandlers = [] {
    std::array<Bound, kOwnHandlers.size() + dispatch::kExtraHandlers.size()> all{};
    for (size_t i = 0; i < kOwnHandlers.size(); ++i) all[i] = kOwnHandlers[i];
    for (size_t i = 0; i < dispatch::kExtraHandlers.size(); ++i)
        all[kOwnHandlers.size() + i] = Bound{dispatch::kExtraHandlers[i].name, dispatch::kExtraHandlers[i].handler};
    for (auto& b : all) b.row = find_script_operation(b.name);
    return all;
}();

// Every dispatcher row of the table has exactly one handler here, and no
// handler is bound to a name that is not a dispatcher row.
constexpr bool binds_every_dispatcher_row_once() {
    for (const auto& row : kScriptOperations) {
        size_t bound = 0;
        for (const auto& b : kHandlers) bound += b.name == row.name;
        if (bound != (row.handler == OpHandler::Dispatcher ? 1u : 0u)) return false;
    }
    for (const auto& b : kHandlers)
        if (!b.row) return false;
    return true;
}
static_assert(binds_every_dispatcher_row_once(), "each dispatcher row of the operations table needs one handler");

// A row that reads a plain argument first has a binding that reads it, and
// only such a row's binding has one.
constexpr bool reads_first_where_the_rows_say() {
    for (const auto& b : kHandlers) {
        if (!b.row) return false;
        const ScriptOperation& row = *b.row;
        const bool plain_first = row.read_first && *row.read_first < row.param_count &&
                                 row.param_slots[*row.read_first].kind == ArgKind::Value;
        if (row.read_first && *row.read_first >= row.param_count) return false;
        if (plain_first != (b.first_read != nullptr)) return false;
    }
    return true;
}
static_assert(reads_first_where_the_rows_say(), "a plain argument read first needs its binding's reading");

constexpr std::array<std::string_view, kHandlers.size()> kHandlerNames = [] {
    std::array<std::string_view, kHandlers.size()> names{};
    for (size_t i = 0; i < kHandlers.size(); ++i) names[i] = kHandlers[i].name;
    return names;
}();

const Bound* bound_handler(std::string_view op) {
    for (const auto& b : kHandlers)
        if (b.name == op) return &b;
    return nullptr;
}

// What the row makes of a call before its handler (save the checks its
// binding makes first): a call of the other kind of test is refused, then
// the arguments the row gives a kind are read in its order.
StepResult<CallArgs> read_by_row(const RunContext& run, const Bound& b, const std::vector<Json>& args) {
    const ScriptOperation& row = *b.row;
    if (auto refused = refused_for_target(row, run.on_desktop()))
        return std::move(*refused);
    if (b.args == ArgsRead::ByHandler) return CallArgs(args);
    return read_call_args(run, row, args);
}

// The argument the row reads before the others, if it has one.
std::optional<StepError> read_first(RunContext& run, const Bound& b, const std::vector<Json>& args) {
    const ScriptOperation& row = *b.row;
    if (!row.read_first) return std::nullopt;
    if (b.first_read) return b.first_read(run, arg_at(args, *row.read_first));
    return error_of(read_call_arg(run, row, *row.read_first, args));
}

asio::awaitable<StepResult<Json>> bound_call(RunContext& run, const Bound& b, const std::string& op,
                                             const std::vector<Json>& args) {
    if (auto refused = read_first(run, b, args)) co_return std::move(*refused);
    auto read = read_by_row(run, b, args);
    if (!read.ok()) co_return std::move(read).error();
    co_return co_await b.handler(run, op, read.value());
}

}  // namespace

std::optional<StepError> refused_for_target(const ScriptOperation& row, bool desktop_test) {
    if (row.target == OpTarget::Both || desktop_test == (row.target == OpTarget::Desktop)) return std::nullopt;
    return StepError::error(other_target_text(row));
}

asio::awaitable<StepResult<Json>> dispatch_script_op(RunContext& run, const std::string& op,
                                                     const std::vector<Json>& args) {
    if (const Bound* b = bound_handler(op)) co_return co_await bound_call(run, *b, op, args);
    co_return StepError::error(dispatch::unknown_operation_text(op));
}

asio::awaitable<std::optional<StepResult<Json>>> run_checkpoint(RunContext& run, const std::string& op,
                                                                const std::vector<Json>& args) {
    const Bound* b = bound_handler(op);
    if (!b || !b->checkpoint) co_return std::nullopt;
    co_return co_await bound_call(run, *b, op, args);
}

namespace dispatch {

std::span<const std::string_view> dispatched_operations() { return kHandlerNames; }

}  // namespace dispatch

}  // namespace mendrel::runner
