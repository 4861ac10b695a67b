#pragma once
// The two short values by which the live view and the operation trace show
// an operation: the selector it acts on and its main argument. Typed texts,
// request bodies and secrets never appear in them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/vocabulary/result/script_lines.hpp"
#include "core/json.hpp"

namespace mendrel::runner {

struct ActionSummary {
    std::optional<json::Json> selector;
    std::optional<json::Json> arg;

    bool operator==(const ActionSummary&) const = default;
};

// True for the 13 operations that act on what the user sees: fill, drag,
// click, clear, press, hover, check, select, scroll, upload, clickAt,
// typeText and navigate.
bool is_input_action(std::string_view op);

// From the operation's name (exact, case-sensitive) and its raw arguments;
// nothing is checked.
ActionSummary summarize_action(std::string_view op, const std::vector<json::Json>& args);

// The operation as a message names the one a run was waiting on: its name,
// its selector as messages quote selectors (when it takes one and the
// argument reads as one), and where its line was written when it has one:
// " at {file}:{line}" with the sources of a local run, " at line {line}"
// (as run) without: "waitFor { text: "Done" } at smoke.toml:27".
std::string waiting_operation_text(std::string_view op, const std::vector<json::Json>& args,
                                   std::optional<uint32_t> line, const ScriptLines& lines = {});

}  // namespace mendrel::runner
