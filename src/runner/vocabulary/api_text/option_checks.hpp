#pragma once
// A call's options object held to its row in the operations table: null or
// an object, the row's keys only, and each option's value to what its row
// says it takes (timeouts, true or false, texts, header fields, words,
// counts, fractions, options that exclude each other). The messages name
// the operation and the options by the row. The dispatcher checks a call's
// options before its handler; an operation whose arguments come first in
// its messages checks them where it reads them, with the same function.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {

// The options (null when left out, else the object itself) once every key is
// the row's and every option's value one its row takes; the options checked
// first (the expects' timeouts) are, then the others in the row's order. An
// option checked in place is left to check_option_in_place.
StepResult<json::Json> checked_options(const ScriptOperation& row, const json::Json& options);
// The same for options that are no row's own (a waitFor form's), whose
// messages name `call`.
StepResult<json::Json> checked_options(std::string_view call, std::span<const OpOption> known,
                                       const json::Json& options);
// The options argument of the call (at the row's options position; null
// when the row takes none).
StepResult<json::Json> checked_options(const ScriptOperation& row, const std::vector<json::Json>& args);

// The one option `key` of the checked options, held to what its row says:
// for an option the row checks in place.
std::optional<StepError> check_option_in_place(const ScriptOperation& row, std::string_view key,
                                               const json::Json& options);

// The timeout of checked options in milliseconds; none when left out.
std::optional<double> option_timeout(const json::Json& options);

// One distance of scroll's amounts (`by`, the options object checked or
// null), the key "x" or "y": 0 when left out or null, else its finite number
// of pixels; anything else is refused ("scroll: x must be a number of
// pixels").
StepResult<double> parse_scroll_pixels(const json::Json& by, std::string_view key);

// The words of a type of string words: "\"a\" | \"b\"" gives a and b.
std::vector<std::string_view> type_words(std::string_view type);

}  // namespace mendrel::runner
