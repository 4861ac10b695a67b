#include "runner/operations/dispatch/dispatch.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "runner/operations/checkpoints/checkpoint_polls.hpp"
#include "runner/operations/checkpoints/checkpoints.hpp"
#include "runner/vocabulary/api_text/option_checks.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/operations/dispatch/operations.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/operations/run_context/call_args.hpp"

// A test build that adds rows to the operations table declares their
// handlers in the header the macro names; they are found from the rows as
// the table's own are, so they are declared before the bindings are made.
#ifdef MENDREL_EXTRA_HANDLERS
#include MENDREL_EXTRA_HANDLERS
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

// A row's handler as the dispatcher calls it, with the run and the call's
// arguments as its row read them.
using Handler = dispatch::OpAnswer (*)(RunContext&, const dispatch::Args&);

// How a handler reads the plain argument its row reads first (the
// arguments of a kind in the row are read by it): a malformed call says so
// in either kind of test, before the others.
using FirstRead = std::optional<StepError> (*)(RunContext&, const Json& arg);

// Who reads a call's arguments by the row's kinds (call_args.hpp): the
// dispatcher before the handler, or the handler itself, for an operation
// whose first argument takes its kind only in some forms of the call.
enum class ArgsRead : uint8_t { ByRow, ByHandler };

// A handler of the dispatcher, or of the checkpoints (the expect
// operations that wait for a condition), bound to its row.
struct Bound {
    std::string_view name;
    Handler handler = nullptr;
    bool checkpoint = false;
    FirstRead first_read = nullptr;
    ArgsRead args = ArgsRead::ByRow;
    // Its row, set when the bindings are made, not looked up at any call.
    const ScriptOperation* row = nullptr;
};

template <typename T>
std::optional<StepError> error_of(StepResult<T>&& result) {
    if (result.ok()) return std::nullopt;
    return std::move(result).error();
}

// The handlers a row's tag finds, by qualified calls only: an overload of
// dispatch::handle that takes the arguments as the row read them, one that
// reads them itself (it takes the call's own), or one of checkpoint::handle;
// and a dispatch::read_first for the plain argument the row reads first.
template <size_t Row>
concept HandledByRow = requires(RunContext& run, const dispatch::Args& args) {
    dispatch::handle(OpTag<Row>{}, run, args);
};
template <size_t Row>
concept HandledByItself = requires(RunContext& run, const std::vector<Json>& args) {
    dispatch::handle(OpTag<Row>{}, run, args);
};
template <size_t Row>
concept HandledByCheckpoint = requires(RunContext& run, const CallArgs& args) {
    checkpoint::handle(OpTag<Row>{}, run, args);
};
template <size_t Row>
concept ReadsFirst = requires(RunContext& run, const Json& arg) {
    dispatch::read_first(OpTag<Row>{}, run, arg);
};

template <size_t Row>
dispatch::OpAnswer call_by_row(RunContext& run, const dispatch::Args& args) {
    return dispatch::handle(OpTag<Row>{}, run, args);
}
template <size_t Row>
dispatch::OpAnswer call_by_itself(RunContext& run, const dispatch::Args& args) {
    return dispatch::handle(OpTag<Row>{}, run, args.all());
}
template <size_t Row>
dispatch::OpAnswer call_checkpoint(RunContext& run, const dispatch::Args& args) {
    return checkpoint::handle(OpTag<Row>{}, run, args);
}
template <size_t Row>
std::optional<StepError> call_read_first(RunContext& run, const Json& arg) {
    return dispatch::read_first(OpTag<Row>{}, run, arg);
}

// A row's name as a template argument, so that a check of the row that
// fails names it in the compiler's message (a longer name is cut short).
struct RowName {
    char text[48]{};
    consteval RowName(std::string_view name) {
        for (size_t i = 0; i < name.size() && i + 1 < sizeof text; ++i) text[i] = name[i];
    }
};

// A dispatcher row has exactly one handler, and has the reading of a plain
// argument first exactly when it reads one first; a row the dispatcher does
// not carry out has neither.
template <RowName Row, bool Dispatcher, int Handlers, bool ReadsFirstArg, bool PlainFirst, bool FirstInRange>
consteval bool handlers_fit_row() {
    if constexpr (!Dispatcher) {
        static_assert(Handlers == 0 && !ReadsFirstArg,
                      "a row the dispatcher does not carry out has no handler of the dispatcher's");
    } else {
        static_assert(Handlers == 1,
                      "each dispatcher row of the operations table needs one handler: dispatch::handle(Op<kOp…>, …) "
                      "or checkpoint::handle(Op<kOp…>, …)");
        static_assert(FirstInRange, "a row reads first one of its own arguments");
        static_assert(PlainFirst == ReadsFirstArg,
                      "a row that reads a plain argument first needs dispatch::read_first(Op<kOp…>, …), "
                      "and only such a row has one");
    }
    return true;
}

// The binding of row `Row` of the table, its handler found from its tag;
// the binding of a row the dispatcher does not carry out is left empty.
template <size_t Row>
constexpr Bound bound_row() {
    constexpr const ScriptOperation& row = kScriptOperations[Row];
    constexpr bool dispatcher = row.handler == OpHandler::Dispatcher;
    constexpr bool first_in_range = !row.read_first || *row.read_first < row.param_count;
    constexpr bool plain_first = row.read_first && first_in_range && row.param_slots[*row.read_first].kind == ArgKind::Value;
    static_assert(handlers_fit_row<RowName(row.name), dispatcher,
                                   int{HandledByRow<Row>} + int{HandledByItself<Row>} + int{HandledByCheckpoint<Row>},
                                   ReadsFirst<Row>, plain_first, first_in_range>());
    if constexpr (!dispatcher) {
        return {};
    } else {
        Bound b{row.name};
        b.row = &row;
        if constexpr (HandledByRow<Row>) {
            b.handler = call_by_row<Row>;
        } else if constexpr (HandledByItself<Row>) {
            b.handler = call_by_itself<Row>;
            b.args = ArgsRead::ByHandler;
        } else {
            b.handler = call_checkpoint<Row>;
            b.checkpoint = true;
        }
        if constexpr (ReadsFirst<Row>) b.first_read = call_read_first<Row>;
        return b;
    }
}

constexpr size_t kDispatcherRows = [] {
    size_t n = 0;
    for (const auto& row : kScriptOperations) n += row.handler == OpHandler::Dispatcher;
    return n;
}();

template <size_t... Row>
constexpr std::array<Bound, kDispatcherRows> bind_rows(std::index_sequence<Row...>) {
    const std::array<Bound, sizeof...(Row)> every{bound_row<Row>()...};
    std::array<Bound, kDispatcherRows> bound{};
    size_t n = 0;
    for (const auto& b : every)
        if (b.row) bound[n++] = b;
    return bound;
}

// The handlers of the table's dispatcher rows (a test build's added rows
// among them), in the table's order.
constexpr std::array<Bound, kDispatcherRows> kHandlers = bind_rows(std::make_index_sequence<kScriptOperations.size()>{});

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
std::optional<StepError> read_first_arg(RunContext& run, const Bound& b, const std::vector<Json>& args) {
    const ScriptOperation& row = *b.row;
    if (!row.read_first) return std::nullopt;
    if (b.first_read) return b.first_read(run, arg_at(args, *row.read_first));
    return error_of(read_call_arg(run, row, *row.read_first, args));
}

asio::awaitable<StepResult<Json>> bound_call(RunContext& run, const Bound& b, const std::vector<Json>& args) {
    if (auto refused = read_first_arg(run, b, args)) co_return std::move(*refused);
    auto read = read_by_row(run, b, args);
    if (!read.ok()) co_return std::move(read).error();
    co_return co_await b.handler(run, read.value());
}

}  // namespace

std::optional<StepError> refused_for_target(const ScriptOperation& row, bool desktop_test) {
    if (row.target == OpTarget::Both || desktop_test == (row.target == OpTarget::Desktop)) return std::nullopt;
    return StepError::error(other_target_text(row));
}

asio::awaitable<StepResult<Json>> dispatch_script_op(RunContext& run, const std::string& op,
                                                     const std::vector<Json>& args) {
    if (const Bound* b = bound_handler(op)) co_return co_await bound_call(run, *b, args);
    co_return StepError::error(dispatch::unknown_operation_text(op));
}

asio::awaitable<std::optional<StepResult<Json>>> run_checkpoint(RunContext& run, const std::string& op,
                                                                const std::vector<Json>& args) {
    const Bound* b = bound_handler(op);
    if (!b || !b->checkpoint) co_return std::nullopt;
    co_return co_await bound_call(run, *b, args);
}

namespace dispatch {

std::span<const std::string_view> dispatched_operations() { return kHandlerNames; }

}  // namespace dispatch

}  // namespace mendrel::runner
