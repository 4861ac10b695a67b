/*
 * Turns the loosely typed JSON values of a script call into C++ values, or into step errors whose
 * texts the script's author reads. Most functions are independent and keep no state; the one
 * shared object is a constant null that stands for a missing argument, so absent and null
 * arguments take the same path. Parsing helpers refuse by returning an error and do not throw for
 * a wrong type, because they test the type before they convert. The text helpers at the end
 * compare page texts and prepare texts for notes by masking secrets and cutting the length.
 */
#include "runner/operations/run_context/arg_checks.hpp"

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

namespace {

// Has static lifetime, so arg_at can return a reference to it for an index past the end.
const json::Json kNull;

// Converts nothing: a number such as 5 is refused with the given text, not turned into "5".
StepResult<std::string> required_text(const json::Json& value, const char* failure) {
    if (value.is_string()) return value.get<std::string>();
    return StepError::error(failure);
}

// Also shrinks runs of white space inside the text, so it suits a test for emptiness but not a
// trim that must keep the inside as it is.
std::string trim_white_space(std::string_view text) {
    // Collapsing keeps no leading or trailing white space.
    return unicode::collapse_white_space(text);
}

}  // namespace

const json::Json& arg_at(const std::vector<json::Json>& args, size_t i) {
    if (i >= args.size()) return kNull;
    return args[i];
}

// Accepts a null pointer, so the result of a member lookup can be passed straight in. The text "5"
// is not a number and gives nothing.
std::optional<double> json_is_number(const json::Json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

StepResult<std::string> arg_url(const json::Json& value) { return required_text(value, "url must be a string"); }
StepResult<std::string> arg_window(const json::Json& value) {
    return required_text(value, "window must be a string");
}

std::optional<std::string> arg_text(const json::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

StepResult<SelectorAlternatives> selector_arg(const std::vector<json::Json>& args, size_t i) {
    auto parsed = parse_selector_arg(arg_at(args, i));
    if (!parsed.ok()) return StepError::error(std::move(parsed).error());
    return std::move(parsed).value();
}

StepResult<std::string> parse_text_or_secret(const std::map<std::string, std::string>& secrets,
                                            const json::Json& value) {
    // A missing argument also arrives as null and so reads as the empty text, not as an error.
    if (value.is_null()) return std::string();
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object()) {
        const std::string* name = json::string_member(value, "secret");
        if (!name) return StepError::error("a text or app.secret(name) is expected");
        auto found = secrets.find(*name);
        // Names the secret that was asked for and lists none of the test's own.
        if (found == secrets.end()) return StepError::error(fmt::format("{} is not one of the test's secrets", quote_text(*name)));
        return found->second;
    }
    // What is left, such as numbers, booleans and arrays, becomes its JSON text: 42 gives "42" and
    // true gives "true".
    return json::write(value);
}

StepResult<std::vector<std::string>> parse_select_options(const json::Json& value) {
    // Shows just the value at fault: for ["a", true] the message ends in "not true" and does not
    // repeat the list.
    auto refused = [](const json::Json& v) {
        return StepError::error(fmt::format("{} takes an option or a list of options, not {}", kOpSelect, json::write(v)));
    };
    if (value.is_string()) return std::vector<std::string>{value.get<std::string>()};
    if (value.is_number()) return std::vector<std::string>{json::write(value)};
    if (!value.is_array()) return refused(value);
    std::vector<std::string> out;
    // The first unfit item refuses the whole list. An empty array passes and gives an empty list
    // of options.
    for (const auto& item : value) {
        if (item.is_string())
            out.push_back(item.get<std::string>());
        else if (item.is_number())
            out.push_back(json::write(item));
        else
            return refused(item);
    }
    return out;
}

bool compare_texts(std::string_view actual, std::string_view expected, bool exact) {
    const std::string a = unicode::collapse_white_space(actual);
    const std::string e = unicode::collapse_white_space(expected);
    if (exact) return a == e;
    // The texts as they are come first, so an expected text made of white space can still match
    // the same white space. An empty expected text is found in any text.
    if (actual.find(expected) != std::string_view::npos) return true;
    // Collapsed, a blank expected text is empty and would be found anywhere. So " " against "ab"
    // fails here, while "Total: 5" against "Total:" and "5" on two lines matches below.
    if (trim_white_space(expected).empty()) return false;
    return a.find(e) != std::string::npos;
}

std::string truncate_text_1024(std::string_view text) { return cut_text(text); }

// Masking and cutting are one call on the masker, so the secrets are handled with the full text at
// hand and not after a cut could have split one.
StepResult<std::string> arg_redacted_text(StepResult<std::string> text, const Secrets& secrets) {
    if (!text.ok()) return text;
    return TextMasker::cut(secrets, text.value()).take();
}

std::string arg_optional_redacted_text(StepResult<std::string> text, const Secrets& secrets,
                                       std::string_view fallback) {
    if (text.ok()) return std::move(text).value();
    return TextMasker::cut(secrets, fallback).take();
}

std::string desktop_only_error(std::string_view form) { return fmt::format("{} is for desktop tests", form); }

}  // namespace mendrel::runner
