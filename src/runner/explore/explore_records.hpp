#pragma once
// The exploration request's operation word, the error answer, and what
// each operation takes from its request body.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "documents/objects/delivered_test.hpp"
#include "documents/objects/worker.hpp"
#include "runner/mask/secrets.hpp"

namespace mendrel::runner {

// The operation words, matched exactly over the whole text.
enum class ExploreOp { Open, Do, Observe, Close, Try, Run };

// The operation of an `op` text, or none for any other text.
std::optional<ExploreOp> parse_explore_op(std::string_view op);

// The `error` answer of a refused or failed request.
json::Json explore_error_answer(std::string_view message);

// `do`: the body's `script` when it is a string; otherwise the empty script.
std::string explore_script(const json::Json& body);
// `do`, `observe`: true only when the body's `screenshot` is the value true.
bool explore_screenshot(const json::Json& body);

// `open`: the body read as open options, or the refusal text
// "invalid open request: <reader's message>".
std::variant<documents::OpenOptions, std::string> read_open_body(json::Json body);

// `try`: the test and the two secret maps of a trial request.
struct TrialBody {
    documents::MendrelAgentTest test;
    std::map<std::string, std::string> secrets;
    std::map<std::string, std::string> secrets_withheld;
};

// The trial body, or the refusal text: "the request has no test" or
// "invalid test: <reader's message>". The maps never fail: a missing key or
// a value that is not a map of strings gives an empty map.
std::variant<TrialBody, std::string> read_trial_body(const json::Json& body);

// The secret values a request's body carries under `key` (`secret_values`
// of an open, `secrets` of a trial), for masking a refusal of the body
// before it is read: none when they do not read as a map of strings.
Secrets body_secrets(const json::Json& body, std::string_view key);

// A map whose every value is a string; throws json::ReadError otherwise.
std::map<std::string, std::string> read_string_map_value(json::Json value);

}  // namespace mendrel::runner
