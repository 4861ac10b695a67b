/*
 * Turns the JSON body of an exploration request into typed values, keeping no state between calls.
 * Optional fields fall back to an empty or false value, while an open body or a trial's test that
 * cannot be read comes back as refusal text in the variant's string. Trial reading and
 * body_secrets share string_map_or_empty, so both treat a malformed map alike.
 */
#include "runner/explore/explore_records.hpp"

#include <array>

#include "core/record.hpp"

namespace mendrel::runner {

namespace {

// The size must match the rows: a spare element would pair an empty word with Open, the enum's
// zero value.
constexpr std::array<std::pair<std::string_view, ExploreOp>, 6> kOps{{
    {"open", ExploreOp::Open},
    {"do", ExploreOp::Do},
    {"observe", ExploreOp::Observe},
    {"close", ExploreOp::Close},
    {"try", ExploreOp::Try},
    {"run", ExploreOp::Run},
}};

// The pointer refers into `body`, so it is valid only while that value lives unchanged.
const json::Json* member(const json::Json& body, std::string_view key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

// One bad value drops the whole map: {"a": "x", "b": 1} gives an empty map, not just "a".
std::map<std::string, std::string> string_map_or_empty(const json::Json& body, std::string_view key) {
    const json::Json* v = member(body, key);
    if (!v) return {};
    try {
        return read_string_map_value(*v);
    } catch (const json::ReadError&) {
        return {};
    }
}

}  // namespace

std::optional<ExploreOp> parse_explore_op(std::string_view op) {
    for (const auto& [word, value] : kOps)
        if (word == op) return value;
    return std::nullopt;
}

json::Json explore_error_answer(std::string_view message) {
    json::Json out = json::Json::object();
    out["error"] = std::string(message);
    return out;
}

std::string explore_script(const json::Json& body) {
    const json::Json* v = member(body, "script");
    if (!v || !v->is_string()) return {};
    return v->get<std::string>();
}

bool explore_screenshot(const json::Json& body) {
    const json::Json* v = member(body, "screenshot");
    // The type is tested before the read, so 1 or "true" gives false instead of throwing.
    return v && v->is_boolean() && v->get<bool>();
}

std::variant<documents::OpenOptions, std::string> read_open_body(json::Json body) {
    try {
        return documents::open_options_from_value(std::move(body));
    } catch (const json::ReadError& e) {
        return "invalid open request: " + e.display();
    }
}

std::variant<TrialBody, std::string> read_trial_body(const json::Json& body) {
    const json::Json* test = member(body, "test");
    if (!test) return std::string("the request has no test");
    TrialBody out;
    try {
        // Copied because the body is const; a `test` that is present but null gets this far and is
        // judged by the reader.
        out.test = documents::read_agent_test_value(json::Json(*test));
    } catch (const json::ReadError& e) {
        return "invalid test: " + e.display();
    }
    out.secrets = string_map_or_empty(body, "secrets");
    out.secrets_withheld = string_map_or_empty(body, "secrets_withheld");
    return out;
}

Secrets body_secrets(const json::Json& body, std::string_view key) {
    auto values = string_map_or_empty(body, key);
    if (values.empty()) return Secrets();
    return Secrets(std::move(values));
}

std::map<std::string, std::string> read_string_map_value(json::Json value) {
    return json::MapOf<json::Str>::from(std::move(value));
}

}  // namespace mendrel::runner
