#include "runner/vocabulary/api_text/option_checks.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "runner/vocabulary/api_text/header_fields.hpp"

namespace mendrel::runner {

using json::Json;

namespace {

const Json kNull;

std::string joined_keys(std::span<const OpOption> options) {
    std::string out;
    for (const auto& o : options) out += (out.empty() ? "" : ", ") + std::string(o.key);
    return out;
}

// "\"left\", \"right\", or \"middle\"".
std::string words_text(std::string_view type) {
    const auto words = type_words(type);
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += words.size() > 2 ? ", " : " ";
        if (i && i + 1 == words.size()) out += "or ";
        out += quote_text(words[i]);
    }
    return out;
}

bool is_word(std::string_view type, std::string_view text) {
    for (auto w : type_words(type))
        if (w == text) return true;
    return false;
}

const Json& member_or_null(const Json& options, std::string_view key) {
    if (!options.is_object()) return kNull;
    auto it = options.find(key);
    return it == options.end() ? kNull : *it;
}

// The first field of header fields that a script may not send, told by
// `call`: each field's value, name and value bytes before the next field.
std::optional<StepError> refused_header_field(std::string_view call, const Json& fields) {
    for (const auto& [name, value] : fields.items()) {
        if (!value.is_string())
            return StepError::error(fmt::format("{}: header {} value must be a string", call, quote_text(name)));
        if (!valid_header_name(name))
            return StepError::error(fmt::format("{}: invalid header name {}", call, quote_text(name)));
        if (header_reserved(ascii_lower(name)))
            return StepError::error(
                fmt::format("{}: header {} is set by the runner, not the script", call, quote_text(name)));
        if (!valid_header_value(value.get_ref<const std::string&>()))
            return StepError::error(fmt::format("{}: invalid value for header {}", call, quote_text(name)));
    }
    return std::nullopt;
}

// The refusal of a distance that is no finite number of pixels.
std::optional<StepError> pixels_refused(std::string_view call, std::string_view key, const Json& value) {
    if (value.is_number() && std::isfinite(value.get<double>())) return std::nullopt;
    return StepError::error(fmt::format("{}: {} must be a number of pixels", call, key));
}

// The refusal of one option's value in `options`, told by `call` (the
// operation's name, or a waitFor form's).
std::optional<StepError> refused(std::string_view call, const OpOption& option, const Json& options) {
    const Json& value = member_or_null(options, option.key);
    if (value.is_null()) return std::nullopt;
    if (!option.excludes.empty() && !member_or_null(options, option.excludes).is_null())
        return StepError::error(fmt::format("{}: pass {} or {}, not both", call, option.key, option.excludes));
    auto must = [&](std::string_view what) {
        return StepError::error(fmt::format("{}: {} must be {}", call, option.key, what));
    };
    switch (option.check) {
        case OptionCheck::Handler:
            return std::nullopt;
        case OptionCheck::Timeout:
        case OptionCheck::TimeoutOrInfinite: {
            const double ms = value.is_number() ? value.get<double>() : -1;
            const bool finite_only = option.check == OptionCheck::Timeout;
            if (value.is_number() && ms >= 0 && (!finite_only || std::isfinite(ms))) return std::nullopt;
            return must("a non-negative number of milliseconds");
        }
        case OptionCheck::Boolean:
            if (value.is_boolean()) return std::nullopt;
            return must("true or false");
        case OptionCheck::Text:
            if (value.is_string()) return std::nullopt;
            return must("a string");
        case OptionCheck::HeaderFields:
            if (!value.is_object()) return must("an object of string values");
            return refused_header_field(call, value);
        case OptionCheck::Count:
            // Scripts send their numbers as JSON text, where a whole number
            // without sign reads as an unsigned integer; a value built in
            // memory may be a signed one.
            if (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0))
                return std::nullopt;
            return must("a positive integer");
        case OptionCheck::Fraction: {
            const double v = value.is_number() ? value.get<double>() : -1;
            if (value.is_number() && v >= 0 && std::isfinite(v) && v <= 1) return std::nullopt;
            return must("a number in [0, 1]");
        }
        case OptionCheck::Pixels:
            return pixels_refused(call, option.key, value);
        case OptionCheck::Words:
            if (!value.is_string())
                return StepError::error(
                    fmt::format("{} must be {}, not {}", option.key, words_text(option.type), json::write(value)));
            if (is_word(option.type, value.get_ref<const std::string&>())) return std::nullopt;
            return StepError::error(fmt::format("unknown {} {} (expected {})", option.key,
                                                quote_text(value.get<std::string>()), words_text(option.type)));
        case OptionCheck::WordsIfText:
            if (!value.is_string() || is_word(option.type, value.get_ref<const std::string&>())) return std::nullopt;
            return StepError::error(fmt::format("unknown {} {}", option.key, quote_text(value.get<std::string>())));
    }
    return std::nullopt;
}

}  // namespace

StepResult<double> parse_scroll_pixels(const Json& by, std::string_view key) {
    const Json& value = member_or_null(by, key);
    if (value.is_null()) return 0.0;
    if (auto refused = pixels_refused(kOpScroll, key, value)) return std::move(*refused);
    return value.get<double>();
}

std::vector<std::string_view> type_words(std::string_view type) {
    std::vector<std::string_view> out;
    while (!type.empty()) {
        const auto bar = type.find(" | ");
        std::string_view word = type.substr(0, bar);
        if (word.size() >= 2 && word.front() == '"' && word.back() == '"') out.push_back(word.substr(1, word.size() - 2));
        if (bar == std::string_view::npos) break;
        type.remove_prefix(bar + 3);
    }
    return out;
}

StepResult<Json> checked_options(std::string_view call, std::span<const OpOption> known, const Json& options) {
    if (options.is_null()) return Json(nullptr);
    if (!options.is_object())
        return StepError::error(fmt::format("options must be an object such as {{ {}: \u2026 }}, not {}",
                                            known.empty() ? std::string_view() : known[0].key, json::write(options)));
    for (const auto& [key, value] : options.items()) {
        bool is_known = false;
        for (const auto& o : known) is_known = is_known || o.key == key;
        if (!is_known)
            return StepError::error(fmt::format("unknown option {} (known: {})", quote_text(key), joined_keys(known)));
    }
    for (const bool first : {true, false})
        for (const auto& o : known)
            if (o.checked_first == first && !o.checked_in_place)
                if (auto refusal = refused(call, o, options)) return std::move(*refusal);
    return options;
}

StepResult<Json> checked_options(const ScriptOperation& row, const Json& options) {
    return checked_options(row.name, row.options(), options);
}

StepResult<Json> checked_options(const ScriptOperation& row, const std::vector<Json>& args) {
    const auto at = row.options_at();
    if (!at || *at >= args.size()) return Json(nullptr);
    return checked_options(row, args[*at]);
}

std::optional<StepError> check_option_in_place(const ScriptOperation& row, std::string_view key, const Json& options) {
    for (const auto& o : row.options())
        if (o.key == key) return refused(row.name, o, options);
    return std::nullopt;
}

std::optional<double> option_timeout(const Json& options) {
    const Json& t = member_or_null(options, "timeout");
    if (!t.is_number()) return std::nullopt;
    return t.get<double>();
}

}  // namespace mendrel::runner
