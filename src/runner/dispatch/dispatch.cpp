#include "runner/dispatch/dispatch.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "runner/checkpoints/checkpoint_polls.hpp"
#include "runner/checkpoints/checkpoints.hpp"
#include "runner/vocabulary/option_checks.hpp"
#include "runner/vocabulary/script_operations.hpp"
#include "runner/dispatch/operations.hpp"
#include "runner/run_context/arg_checks.hpp"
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
bool is_page_event_wait(const std::vector<Json>& args) {
    if (args.empty() || !args[0].is_object() || args[0].empty()) return false;
    for (const auto& form : kWaitForForms)
        if (form.page_event && args[0].contains(std::string(form.name))) return true;
    return false;
}

dispatch::OpAnswer wait_for(RunContext& run, const std::string&, const dispatch::Args& args) {
    if (is_page_event_wait(args)) return dispatch::op_wait_for_page_event(run, args);
    return dispatch::op_wait_for(run, args);
}

// The checks of the arguments a call is refused for before its row's test
// kind is looked at: a malformed call says so in either kind of test.
using ArgsCheck = std::optional<StepError> (*)(RunContext&, const dispatch::Args&);

// Where a call's options are held to its row (option_checks.hpp): by the
// dispatcher before the handler, or by the handler itself where its
// arguments' checks put them (its messages tell an argument's fault first).
enum class OptionsChecked : uint8_t { BeforeHandler, AfterArgs };
constexpr OptionsChecked kAfterArgs = OptionsChecked::AfterArgs;

// A handler of the dispatcher, or of the checkpoints (the expect
// operations that wait for a condition), bound to its row by name.
struct Bound {
    std::string_view name;
    Handler handler = nullptr;
    bool checkpoint = false;
    ArgsCheck args_first = nullptr;
    OptionsChecked options = OptionsChecked::BeforeHandler;
};

template <typename T>
std::optional<StepError> error_of(StepResult<T>&& result) {
    if (result.ok()) return std::nullopt;
    return std::move(result).error();
}

std::optional<StepError> navigate_url_first(RunContext&, const dispatch::Args& args) {
    return error_of(arg_navigate_url(arg_at(args, 0)));
}

std::optional<StepError> selector_first(RunContext&, const dispatch::Args& args) {
    return error_of(selector_arg(args, 0));
}

// The trace shows how many rules a call gave, whichever kind of test refuses it.
std::optional<StepError> dismiss_rules_first(RunContext& run, const dispatch::Args& args) {
    auto rules = parse_dismiss_rules(arg_at(args, 0));
    if (!rules.ok()) return std::move(rules).error();
    run.details.arg = Json{{"count", rules.value().size()}};
    return std::nullopt;
}

template <dispatch::OpAnswer (*Operation)(RunContext&, const dispatch::Args&)>
constexpr Bound checkpoint_op(std::string_view name) {
    return {name, plain<Operation>, true, nullptr, kAfterArgs};
}

dispatch::OpAnswer expect_value_call(RunContext& run, const std::string&, const dispatch::Args& args) {
    return expect_value(run, arg_at(args, 0), arg_at(args, 1), arg_at(args, 2));
}

// The handlers of the operations table's own dispatcher rows.
constexpr std::array kOwnHandlers{
    Bound{kOpFind, plain<dispatch::op_find>},
    // The page-event forms take their own options.
    Bound{kOpWaitFor, wait_for, false, nullptr, kAfterArgs},
    Bound{kOpClick, plain<dispatch::op_click>, false, nullptr, kAfterArgs},
    Bound{kOpFill, plain<dispatch::op_fill>},
    Bound{kOpClear, plain<dispatch::op_clear>},
    Bound{kOpPress, plain<dispatch::op_press>},
    Bound{kOpTypeText, plain<dispatch::op_type_text>, false, nullptr, kAfterArgs},
    Bound{kOpReadText, plain<dispatch::op_read_text>},
    Bound{kOpReadTable, plain<dispatch::op_read_table>},
    Bound{kOpDrag, plain<dispatch::op_drag>},
    Bound{kOpClickAt, plain<dispatch::op_click_at>},
    Bound{kOpExpectText, plain<dispatch::op_expect_text>, false, nullptr, kAfterArgs},
    checkpoint_op<expect_visible>(kOpExpectVisible),
    checkpoint_op<expect_hidden>(kOpExpectHidden),
    Bound{kOpExpectValue, expect_value_call, true, nullptr, kAfterArgs},
    checkpoint_op<expect_url>(kOpExpectUrl),
    checkpoint_op<checkpoint::expect_table>(kOpExpectTable),
    checkpoint_op<checkpoint::expect_image>(kOpExpectImage),
    Bound{kOpSnapshot, plain<dispatch::op_snapshot>},
    Bound{kOpCookies, plain<dispatch::op_cookies>},
    Bound{kOpClosePage, plain<dispatch::op_close_page>},
    Bound{kOpAnswerDialogs, plain<dispatch::op_answer_dialogs>},
    Bound{kOpUpload, plain<dispatch::op_upload>, false, selector_first},
    Bound{kOpDismissWindows, plain<dispatch::op_dismiss_windows>, false, dismiss_rules_first},
    Bound{kOpHover, plain<dispatch::op_hover>},
    Bound{kOpSelect, plain<dispatch::op_select>},
    Bound{kOpCheck, plain<dispatch::op_check>},
    Bound{kOpScroll, plain<dispatch::op_scroll>},
    Bound{kOpScreenshot, plain<dispatch::op_screenshot>},
    Bound{kOpWait, plain<dispatch::op_wait>},
    Bound{kOpNavigate, plain<dispatch::op_navigate>, false, navigate_url_first},
    Bound{kOpRequest, plain<dispatch::op_request>, false, nullptr, kAfterArgs},
};

// Those, then a test build's handlers of the rows it adds.
constexpr auto kHandlers = [] {
    std::array<Bound, kOwnHandlers.size() + dispatch::kExtraHandlers.size()> all{};
    for (size_t i = 0; i < kOwnHandlers.size(); ++i) all[i] = kOwnHandlers[i];
    for (size_t i = 0; i < dispatch::kExtraHandlers.size(); ++i)
        all[kOwnHandlers.size() + i] = Bound{dispatch::kExtraHandlers[i].name, dispatch::kExtraHandlers[i].handler};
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
        if (!find_script_operation(b.name)) return false;
    return true;
}
static_assert(binds_every_dispatcher_row_once(), "each dispatcher row of the operations table needs one handler");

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

// The refusals the row makes before the handler reads any argument (save
// the ones its binding checks first): a call of the other kind of test, then
// options the row does not take.
std::optional<StepError> refused_by_row(const RunContext& run, const Bound& b, const ScriptOperation& row,
                                        const std::vector<Json>& args) {
    if (auto refused = refused_for_target(row, run.surface ? run.surface->desktop() != nullptr : run.test->is_desktop()))
        return refused;
    if (b.options == OptionsChecked::BeforeHandler) {
        auto options = checked_options(row, args);
        if (!options.ok()) return std::move(options).error();
    }
    return std::nullopt;
}

asio::awaitable<StepResult<Json>> bound_call(RunContext& run, const Bound& b, const std::string& op,
                                             const std::vector<Json>& args) {
    if (b.args_first)
        if (auto refused = b.args_first(run, args)) co_return std::move(*refused);
    if (const ScriptOperation* row = find_script_operation(op))
        if (auto refused = refused_by_row(run, b, *row, args)) co_return std::move(*refused);
    co_return co_await b.handler(run, op, args);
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
