/*
 * Turns a script operation and its raw arguments into shorter forms: a summary holding the
 * selector and the argument worth showing, or one line of text naming the operation, its selector
 * and its script line. The operation table tells whether the first argument is a selector, while
 * the operation's name picks what else is shown. Argument positions count from 1, and a missing
 * argument becomes either a JSON null or an absent value.
 */
#include "runner/entry/action_summary.hpp"

#include <string_view>

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "runner/control/script_operations.hpp"
#include "runner/selector/selector_args.hpp"

namespace mendrel::runner {

namespace {

// Argument `n` (from 1), or none when the list is shorter.
const json::Json* argument(const std::vector<json::Json>& args, size_t n) {
    if (args.size() < n) return nullptr;
    return &args[n - 1];
}

json::Json or_null(const json::Json* v) { return v ? *v : json::Json(nullptr); }

// Missing and null both give none here, whereas or_null keeps them visible as a JSON null.
std::optional<json::Json> present(const json::Json* v) {
    if (!v || v->is_null()) return std::nullopt;
    return *v;
}

// The expected value, or {expected, flag: true} when the options' flag is
// exactly true.
json::Json expected_with_flag(const std::vector<json::Json>& args, size_t expected_at, size_t options_at, const char* flag) {
    const json::Json* options = argument(args, options_at);
    if (options && json::true_member(*options, flag)) {
        json::Json o = json::Json::object();
        o["expected"] = or_null(argument(args, expected_at));
        o[flag] = true;
        return o;
    }
    return or_null(argument(args, expected_at));
}

}  // namespace

// An operation the table does not know is not an input action.
bool is_input_action(std::string_view op) {
    const ScriptOperation* row = find_script_operation(op);
    return row && row->input_action;
}

ActionSummary summarize_action(std::string_view op, const std::vector<json::Json>& args) {
    ActionSummary s;
    if (const ScriptOperation* row = find_script_operation(op); row && row->selector)
        s.selector = present(argument(args, 1));
    // drag's two selectors are shown as a pair, each null when missing.
    if (op == "drag") s.selector = json::Json::array({or_null(argument(args, 1)), or_null(argument(args, 2))});

    if (op == "press" || op == "navigate" || op == "wait") {
        s.arg = or_null(argument(args, 1));
    } else if (op == "click" || op == "softAssert") {
        s.arg = present(argument(args, 2));
    } else if (op == "check") {
        // Without a second argument, or with null, the summary shows true; an explicit false is
        // kept.
        s.arg = present(argument(args, 2)).value_or(json::Json(true));
    } else if (op == "select" || op == "scroll" || op == "expectImage") {
        s.arg = or_null(argument(args, 2));
    } else if (op == "clickAt") {
        s.arg = json::Json::array({or_null(argument(args, 1)), or_null(argument(args, 2))});
    } else if (op == "typeText") {
        const json::Json* options = argument(args, 2);
        // The typed text itself is left out of the summary; only the keys option is shown, and
        // only when it is exactly true.
        if (options && json::true_member(*options, "keys")) s.arg = json::Json{{"keys", true}};
    } else if (op == "expectUrl") {
        s.arg = expected_with_flag(args, 1, 2, "exact");
    } else if (op == "expectText") {
        // Arguments (selector, "Hi", {exact: true}) give {expected: "Hi", exact: true}; without
        // the option the result is plain "Hi".
        s.arg = expected_with_flag(args, 2, 3, "exact");
    } else if (op == "expectValue") {
        s.arg = expected_with_flag(args, 2, 3, "contains");
    }
    return s;
}

std::string waiting_operation_text(std::string_view op, const std::vector<json::Json>& args,
                                   std::optional<uint32_t> line) {
    std::string text(op);
    const ScriptOperation* row = find_script_operation(op);
    if (row && row->selector && !args.empty())
        if (auto selector = parse_selector_arg(args[0]); selector.ok()) text += " " + alternatives_text(selector.value());
    if (line) text += fmt::format(" at line {}", *line);
    return text;
}

}  // namespace mendrel::runner
