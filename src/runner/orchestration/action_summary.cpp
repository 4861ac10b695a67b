/*
 * Derives the display values of an operation from its row in the operation table, so what is shown
 * is decided there and not by the operation's name here. The row's parameters are walked in order
 * beside the raw arguments, then its option flags may replace the main argument. An unknown name
 * gives an empty summary, and short argument lists are tolerated throughout.
 */
#include "runner/orchestration/action_summary.hpp"

#include <string_view>

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"

namespace mendrel::runner {

namespace {

// Argument `n` (from 1), or none when the list is shorter.
const json::Json* argument(const std::vector<json::Json>& args, size_t n) {
    if (args.size() < n) return nullptr;
    return &args[n - 1];
}

// Keeps a place for a missing argument, where present() drops it and treats an explicit null as
// missing too.
json::Json or_null(const json::Json* v) { return v ? *v : json::Json(nullptr); }

std::optional<json::Json> present(const json::Json* v) {
    if (!v || v->is_null()) return std::nullopt;
    return *v;
}

}  // namespace

bool is_input_action(std::string_view op) {
    const ScriptOperation* row = find_script_operation(op);
    return row && row->input_action;
}

// What the row's parameters and options say to show: the selectors (two as
// a pair, each null when missing), the arguments marked shown (two as a
// pair), and an option flag that is exactly true, beside the shown argument
// as {expected, flag: true} or alone as {flag: true}.
ActionSummary summarize_action(std::string_view op, const std::vector<json::Json>& args) {
    ActionSummary s;
    const ScriptOperation* row = find_script_operation(op);
    if (!row) return s;
    const auto params = row->params();
    std::vector<const json::Json*> selectors;
    // Holds one entry per parameter marked shown, even when its value is absent, so the size below
    // tells a single value from a pair by the row and not by what the script passed.
    std::vector<std::optional<json::Json>> shown;
    for (size_t i = 0; i < params.size(); ++i) {
        const json::Json* value = argument(args, i + 1);
        // Separate from the switch: a parameter's kind and its shown mark are independent, and one
        // value can go to both lists.
        if (params[i].kind == ArgKind::Selectors) selectors.push_back(value);
        switch (params[i].shown) {
            case Shown::No:
                break;
            case Shown::AsIs:
                shown.push_back(or_null(value));
                break;
            case Shown::IfPresent:
                shown.push_back(present(value));
                break;
            case Shown::DefaultTrue:
                // A missing or null argument shows as true, the value it stands for; an explicit
                // false stays false.
                shown.push_back(present(value).value_or(json::Json(true)));
                break;
        }
    }
    if (selectors.size() == 1) {
        s.selector = present(selectors.front());
    } else if (selectors.size() > 1) {
        json::Json all = json::Json::array();
        // Nulls hold the positions: with the second selector missing the result is [first, null].
        for (const json::Json* v : selectors) all.push_back(or_null(v));
        s.selector = std::move(all);
    }
    if (shown.size() == 1) {
        // For a missing argument this is a JSON null under AsIs, but no value at all under
        // IfPresent.
        s.arg = std::move(shown.front());
    } else if (shown.size() > 1) {
        json::Json pair = json::Json::array();
        for (auto& v : shown) pair.push_back(v ? std::move(*v) : json::Json(nullptr));
        s.arg = std::move(pair);
    }
    if (auto at = row->options_at()) {
        // options_at() counts from 0 and argument() from 1, hence the added one.
        const json::Json* options = argument(args, *at + 1);
        for (const auto& option : row->options()) {
            if (!option.shown || !options || !json::true_member(*options, option.key)) continue;
            json::Json o = json::Json::object();
            // Takes the argument set above before it is replaced: "a" with flag f becomes
            // {expected: "a", f: true}, and an absent optional argument gives a null expected.
            if (!shown.empty()) o["expected"] = s.arg.value_or(json::Json(nullptr));
            o[std::string(option.key)] = true;
            s.arg = std::move(o);
        }
    }
    return s;
}

std::string waiting_operation_text(std::string_view op, const std::vector<json::Json>& args,
                                   std::optional<uint32_t> line, const ScriptLines& lines) {
    std::string text(op);
    const ScriptOperation* row = find_script_operation(op);
    // The selector is read from the first argument. One that does not parse is left out, so the
    // message still names the operation and its line.
    if (row && row->selector && !args.empty())
        if (auto selector = parse_selector_arg(args[0]); selector.ok()) text += " " + alternatives_text(selector.value());
    if (line) text += " at " + lines.where(*line);
    return text;
}

}  // namespace mendrel::runner
