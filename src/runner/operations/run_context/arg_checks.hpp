#pragma once
// The checks by which operations read their script arguments, each giving
// a value or a fixed failure text as an error step error, and the small text helpers the operations share.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/surfaces/page/input/mouse.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"

namespace mendrel::runner {

// Argument `i` of the call, null past the end.
const json::Json& arg_at(const std::vector<json::Json>& args, size_t i);

// The value when it is a number of any kind.
std::optional<double> json_is_number(const json::Json* value);
// Required texts: "url must be a string", "window must be a string".
StepResult<std::string> arg_url(const json::Json& value);
StepResult<std::string> arg_window(const json::Json& value);
// The text of a string, else nothing.
std::optional<std::string> arg_text(const json::Json& value);

// Argument `i` as a selector argument.
StepResult<SelectorAlternatives> selector_arg(const std::vector<json::Json>& args, size_t i);
// A text, or the value of the secret a handle { secret: name } names.
StepResult<std::string> parse_text_or_secret(const std::map<std::string, std::string>& secrets,
                                            const json::Json& value);
// One option or a list of them, as texts.
StepResult<std::vector<std::string>> parse_select_options(const json::Json& value);

// Whether the element's text matches: equal after white space is collapsed
// when exact, else contained (as is, or collapsed).
bool compare_texts(std::string_view actual, std::string_view expected, bool exact);

// At most 1024 bytes, cut at a character boundary with "…".
std::string truncate_text_1024(std::string_view text);
// The text masked and cut; a failure passes unchanged.
StepResult<std::string> arg_redacted_text(StepResult<std::string> text, const Secrets& secrets);
// The text unchanged; a failure gives the masked, cut fallback.
std::string arg_optional_redacted_text(StepResult<std::string> text, const Secrets& secrets,
                                       std::string_view fallback);

// "{label}: {failure}".
template <class T>
StepResult<T> expect_error(Result<T, std::string> result, std::string_view label) {
    if (result.ok()) return std::move(result).value();
    return StepError::error(std::string(label) + ": " + result.error());
}
template <class T>
StepResult<T> expect_error2(Result<T, std::string> result, std::string_view label) {
    return expect_error(std::move(result), label);
}
// "{form} is for desktop tests".
std::string desktop_only_error(std::string_view form);

}  // namespace mendrel::runner
