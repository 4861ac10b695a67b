#pragma once
// The arguments of the checkpoints read into checked settings: the
// expectation of expectTable with the table comparison, and the ignore
// regions of expectImage (their options are checked from their rows,
// runner/vocabulary/api_text/option_checks.hpp). Every refusal is an
// error step error (a fault of the script) with its exact message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "desktop/worker_records.hpp"
#include "runner/engines/image/compare.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {

struct TableExpectation {
    std::optional<std::vector<std::string>> headers;
    std::optional<std::vector<std::vector<std::string>>> rows;
    std::optional<uint64_t> min_rows;
    std::optional<std::vector<std::string>> contains_row;
};

// A list of plain texts named `name` in messages.
StepResult<std::vector<std::string>> table_string_list(std::string_view name, const json::Json& value);

StepResult<TableExpectation> parse_table_expectation(const json::Json& value);

// None when the table meets the expectation, else its problems joined by
// "; " (at most five row problems).
std::optional<std::string> compare_table(const TableExpectation& expectation, const desktop::TableData& table);

using IgnoreRegion = ImageRegion;

// The `ignoreRegions` option (present and not null), in the given order.
StepResult<std::vector<IgnoreRegion>> parse_ignore_regions(const json::Json& value);

}  // namespace mendrel::runner
