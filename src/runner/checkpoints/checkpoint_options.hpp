#pragma once
// The arguments of the checkpoints read into checked settings: the options
// object with its timeout, the expectation of expectTable with the table
// comparison, and the ignore regions of expectImage. Every refusal is an
// error step error (a fault of the script) with its exact message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "desktop/records.hpp"
#include "runner/image/compare.hpp"
#include "runner/vocabulary/script_operations.hpp"
#include "runner/vocabulary/step_error.hpp"

namespace mendrel::runner {

// The option keys each checkpoint knows, in the order messages show them:
// its row's in the operations table.
inline const std::vector<std::string_view> kExpectUrlOptions = script_operation(kOpExpectUrl).option_keys();
inline const std::vector<std::string_view> kExpectVisibleOptions = script_operation(kOpExpectVisible).option_keys();
inline const std::vector<std::string_view> kExpectHiddenOptions = script_operation(kOpExpectHidden).option_keys();
inline const std::vector<std::string_view> kExpectValueOptions = script_operation(kOpExpectValue).option_keys();
inline const std::vector<std::string_view> kExpectTableOptions = script_operation(kOpExpectTable).option_keys();
inline const std::vector<std::string_view> kExpectImageOptions = script_operation(kOpExpectImage).option_keys();

// Null, or the object itself when every key is known.
StepResult<json::Json> checkpoint_options(const json::Json& options, const std::vector<std::string_view>& known);

// The `timeout` option in milliseconds (fractions kept); none when the
// options have no timeout or it is null.
StepResult<std::optional<double>> option_timeout_ms(std::string_view operation, const json::Json& options);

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
