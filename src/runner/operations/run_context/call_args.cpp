/*
 * Reads the arguments of a script call by the parameter list of the operation's row, so that
 * handlers get typed values. read_call_args walks the parameters in order, read_call_arg turns one
 * JSON value into the variant that fits its kind, and the CallArgs accessors take it out again by
 * position. The first argument that does not fit ends the reading with its error. Reading also
 * stops at a plain value or condition, and from there on the handler takes the raw JSON through
 * at(). Accessors return references and pointers into the CallArgs object or the raw list, so both
 * must outlive their use.
 */
#include "runner/operations/run_context/call_args.hpp"

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/unicode_text.hpp"
#include "desktop/shell_keys.hpp"
#include "core/quote.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/operations/run_context/selector_waits.hpp"
#include "runner/operations/run_context/structured_args.hpp"
#include "runner/vocabulary/api_text/option_checks.hpp"

namespace mendrel::runner {

using json::Json;

namespace {

StepResult<TestFileArg> read_file(const RunContext& run, const ScriptOperation& row, const OpParam& param,
                                  const Json& value) {
    // The type test comes first because get<std::string>() throws on other types. A name of
    // nothing but white space counts as missing, yet any other name is looked up exactly as
    // written, with its outer spaces.
    if (!value.is_string() || unicode::collapse_white_space(value.get<std::string>()).empty())
        return StepError::error(operation_text(row.name, std::string(" needs ").append(param.needs)));
    std::string name = value.get<std::string>();
    const auto file = run.test->files.find(name);
    if (file == run.test->files.end()) return StepError::error(fmt::format("{} is not one of the test's files", name));
    // Points at the file inside the test's own table instead of copying it, so the result holds
    // only while the test does.
    return TestFileArg{std::move(name), &file->second};
}

// A key or chord; on the desktop the shell's own are refused, quoted as the
// script wrote them.
StepResult<std::string> read_key(const RunContext& run, const Json& value) {
    // A value that is not a string becomes an empty key and is not refused here.
    std::string key = arg_text(value).value_or(std::string());
    if (run.on_desktop() && desktop::shell_key_refusal(key))
        return StepError::error(quote_text(key) + " goes to the Windows shell, not the app");
    return key;
}

}  // namespace

// Accepts any index, since arg_at gives null past the end. The typed accessors below throw
// instead.
const Json& CallArgs::at(size_t i) const { return arg_at(*args_, i); }

// A null pointer means the script passed null where the parameter takes it. A handler that
// dereferences without a test therefore needs a row whose parameter does not take null. A position
// read as another kind throws.
const SelectorAlternatives* CallArgs::selectors(size_t i) const {
    const auto& read = std::get<std::optional<SelectorAlternatives>>(read_.at(i));
    return read ? &*read : nullptr;
}
// This and the following accessors throw std::bad_variant_access when the position was read as
// another type, which means that handler and row disagree.
const TestFileArg& CallArgs::file(size_t i) const { return std::get<TestFileArg>(read_.at(i)); }
const std::vector<UploadFile>& CallArgs::files(size_t i) const {
    return std::get<std::vector<UploadFile>>(read_.at(i));
}
const std::string& CallArgs::key(size_t i) const { return std::get<std::string>(read_.at(i)); }
const std::string& CallArgs::text(size_t i) const { return std::get<std::string>(read_.at(i)); }
// An empty optional is an argument left out or null, which is different from false; the handler
// picks the default.
std::optional<bool> CallArgs::boolean(size_t i) const { return std::get<std::optional<bool>>(read_.at(i)); }
double CallArgs::number(size_t i) const { return std::get<double>(read_.at(i)); }
const TextArg& CallArgs::text_or_secret(size_t i) const { return std::get<TextArg>(read_.at(i)); }
// Searches by type, so the handler need not know the position. Null comes back only if no options
// were read; options the script left out are present as a JSON null.
const Json* CallArgs::options() const {
    for (const auto& read : read_)
        if (const auto* options = std::get_if<CheckedOptions>(&read)) return &options->value;
    return nullptr;
}

namespace {

// The text of a type's alternatives in messages: "string or boolean".
std::string types_text(std::string_view type) {
    // For "string | boolean" the bar is found at 6: "string" is taken, the rest starts at 6 + 3 =
    // 9, and "boolean" follows after " or ". A type without a bar is copied whole, and the emptied
    // view ends the loop.
    std::string out;
    while (!type.empty()) {
        const size_t bar = type.find(" | ");
        if (!out.empty()) out += " or ";
        out.append(type.substr(0, bar));
        type = bar == std::string_view::npos ? std::string_view() : type.substr(bar + 3);
    }
    return out;
}

}  // namespace

// Looks at the key alone, so { secret: 5 } counts as a handle too, although it names no secret.
bool is_secret_handle(const Json& value) { return value.is_object() && value.contains("secret"); }

namespace {

// A text, or the value of the secret a handle { secret: name } names. A
// secret the test has but whose value this run was not given is refused
// with its own reason.
StepResult<TextArg> read_text_or_secret(const RunContext& run, const Json& value) {
    // Has to run before the lookup among the known secrets, which would call a withheld one not
    // one of the test's secrets and so mislead the script's author.
    if (const std::string* name = json::string_member(value, "secret"); name && run.test->secrets.withheld.contains(*name)) {
        if (auto refusal = lookup_secret(run.test->secrets, *name)) return StepError::error(std::move(*refusal));
    }
    auto text = parse_text_or_secret(run.test->secrets.known, value);
    if (!text.ok()) return std::move(text).error();
    // Keeps whether the text came from a handle, because the value alone no longer shows it.
    return TextArg{std::move(text).value(), is_secret_handle(value)};
}

StepError needs(const ScriptOperation& row, const OpParam& param) {
    return StepError::error(operation_text(row.name, std::string(" needs ").append(param.needs)));
}

}  // namespace

// i must be below the number of the row's parameters, which is not checked. The argument list may
// be shorter: a missing argument is read as null, and each kind decides what null means for it.
StepResult<CallArgs::Read> read_call_arg(const RunContext& run, const ScriptOperation& row, size_t i,
                                         const std::vector<Json>& args) {
    const OpParam& param = row.params()[i];
    const Json& value = arg_at(args, i);
    switch (param.kind) {
        case ArgKind::Selectors: {
            // Accepted null is stored as an empty optional, which selectors() gives back as a null
            // pointer. Where null is not taken, the parser words the refusal.
            if (value.is_null() && takes_null(param)) return CallArgs::Read(std::optional<SelectorAlternatives>());
            auto read = parse_selector_arg(value);
            if (!read.ok()) return StepError::error(std::move(read).error());
            return CallArgs::Read(std::optional<SelectorAlternatives>(std::move(read).value()));
        }
        case ArgKind::File: {
            auto read = read_file(run, row, param, value);
            if (!read.ok()) return std::move(read).error();
            return CallArgs::Read(std::move(read).value());
        }
        case ArgKind::Files: {
            auto read = parse_upload_files(run.test->files, value);
            if (!read.ok()) return std::move(read).error();
            return CallArgs::Read(std::move(read).value());
        }
        case ArgKind::Key: {
            auto read = read_key(run, value);
            if (!read.ok()) return std::move(read).error();
            return CallArgs::Read(std::move(read).value());
        }
        case ArgKind::Options: {
            auto read = checked_options(row, value);
            if (!read.ok()) return std::move(read).error();
            // Options can check out and still be null when none were given; that is an error just
            // for a parameter that requires them.
            if (read.value().is_null() && !takes_null(param)) return needs(row, param);
            return CallArgs::Read(CallArgs::CheckedOptions{std::move(read).value()});
        }
        // Strict, unlike a text or secret: a number or null is refused here and not turned into
        // text.
        case ArgKind::Text:
            if (!value.is_string()) return needs(row, param);
            return CallArgs::Read(value.get<std::string>());
        case ArgKind::Boolean:
            if (value.is_null() && takes_null(param)) return CallArgs::Read(std::optional<bool>());
            if (!value.is_boolean())
                return StepError::error(operation_text(row.name, " takes true or false, not " + json::write(value)));
            return CallArgs::Read(std::optional<bool>(value.get<bool>()));
        case ArgKind::Number:
            if (!value.is_number()) return needs(row, param);
            return CallArgs::Read(value.get<double>());
        case ArgKind::Expected: {
            const std::string types = types_text(param.type);
            const bool takes_boolean = param.type.find("boolean") != std::string_view::npos;
            // Only the type is checked. The marker stored holds no value, which stays in the raw
            // arguments and is reached with at().
            if (value.is_string() || (takes_boolean && value.is_boolean())) return CallArgs::Read(CallArgs::ExpectedValue{});
            // A secret handle gets its own refusal, apart from other wrong types, to tell the
            // author that a secret cannot serve as the expected value.
            if (is_secret_handle(value))
                return StepError::error(
                    fmt::format("{} {} must be a plain {}, never a secret", row.name, param.what, types));
            return StepError::error(fmt::format("{} needs an expected {}", row.name, types));
        }
        case ArgKind::TextOrSecret: {
            auto read = read_text_or_secret(run, value);
            if (!read.ok()) return std::move(read).error();
            return CallArgs::Read(std::move(read).value());
        }
        // read_call_args returns before it gets here with these two kinds. Another caller gets a
        // default variant, which says nothing about the value.
        case ArgKind::Value:
        case ArgKind::Condition:
            break;
    }
    return CallArgs::Read();
}

StepResult<CallArgs> read_call_args(const RunContext& run, const ScriptOperation& row, const std::vector<Json>& args) {
    CallArgs call(args);
    const auto params = row.params();
    // The selectors, all read, are checked against the kind of test before
    // any other argument is read.
    bool selectors_fit = false;
    // Runs its check once, at the first parameter that is not a selector or, failing that, after
    // the loop. The flag is set before the check, and a refusal ends the whole reading.
    auto fit_selectors = [&]() -> std::optional<StepError> {
        if (selectors_fit) return std::nullopt;
        selectors_fit = true;
        // During the loop read_count_ equals the index of the parameter at hand, so this covers
        // the ones before it. Selectors read as null are skipped.
        for (size_t i = 0; i < call.read_count_; ++i)
            if (const auto* read = std::get_if<std::optional<SelectorAlternatives>>(&call.read_[i]); read && *read)
                if (auto refused = check_browser_selectors(run, **read)) return refused;
        return std::nullopt;
    };
    // The count is set after the increment, so once parameter 0 is stored both i and read_count_
    // are 1. An early return leaves it at the number of arguments really read.
    for (size_t i = 0; i < params.size(); ++i, call.read_count_ = i) {
        const ArgKind kind = params[i].kind;
        if (kind != ArgKind::Selectors)
            if (auto refused = fit_selectors()) return std::move(*refused);
        // A plain value: the handler reads this one and the rest.
        if (kind == ArgKind::Value || kind == ArgKind::Condition) return call;
        auto read = read_call_arg(run, row, i, args);
        if (!read.ok()) return std::move(read).error();
        call.read_[i] = std::move(read).value();
    }
    // Needed for a row of selectors alone, where the loop meets no other kind. Otherwise the check
    // has been made and this returns at once.
    if (auto refused = fit_selectors()) return std::move(*refused);
    return call;
}

}  // namespace mendrel::runner
