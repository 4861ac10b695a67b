#include "agent/local/param_args.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <locale.h>

#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "documents/checks/browser_texts.hpp"
#include "documents/kinds/param_values.hpp"

namespace mendrel::agent {

using json::Json;
using documents::kinds::Param;
using documents::kinds::ParamType;
using documents::kinds::Test;

namespace {

documents::DocumentIssue issue(std::string code, std::string message) {
    return documents::DocumentIssue{std::move(code), std::move(message), {}, std::nullopt, std::nullopt, std::nullopt};
}

bool declares_secret(const Test& test, const std::string& name) { return test.secrets.count(name) > 0; }

bool is_target_param(const Test& test, const std::string& name) {
    return test.params.count(name) > 0 && documents::target_param_names(test).count(name) > 0;
}

// The largest integer a double, and so a script's number, holds exactly.
constexpr int64_t kMaxExactInteger = (int64_t{1} << 53) - 1;

std::optional<int64_t> parse_integer(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    size_t digits_from = t.front() == '-' ? 1 : 0;
    if (digits_from == t.size()) return std::nullopt;
    for (size_t i = digits_from; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

// Decimal notation only: sign, digits with an optional fraction (either
// side of the point may be empty, not both), an optional exponent. Words
// such as "inf" or "nan" would give no finite number either.
std::optional<double> parse_number(std::string_view t) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t whole = 0, fraction = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++whole;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++fraction;
    }
    if (whole + fraction == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exp = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp;
        if (exp == 0) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    std::string digits(t);
    double v = strtod_l(digits.c_str(), nullptr, c_locale);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::string strip_parameter_prefix(const std::string& name, const std::string& message) {
    std::string prefix = "parameter " + name + ": ";
    return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

// A secret's environment entry: a table of `secretRef` (a string) alone.
std::optional<std::string> secret_ref_of(const Json& entry) {
    if (!entry.is_object() || entry.size() != 1) return std::nullopt;
    auto ref = entry.find("secretRef");
    if (ref == entry.end() || !ref->is_string()) return std::nullopt;
    return ref->get<std::string>();
}

bool has_param_problem(const documents::DocumentIssues& issues) {
    for (const auto& i : issues)
        if (i.code == "param.type" || i.code == "param.missing") return true;
    return false;
}

bool usable_app(const std::string& app) {
    if (trim_unicode_space(app).empty() || app.size() > 200) return false;
    return app.find_first_of(std::string_view("\0\n\r", 3)) == std::string::npos;
}

}  // namespace

ParamDeclaration find_param_declaration(const std::vector<const Test*>& tests, const std::string& name) {
    for (const Test* test : tests)
        if (declares_secret(*test, name) || is_target_param(*test, name)) return param_lookup::NotSettable{};
    const Param* first = nullptr;
    for (const Test* test : tests) {
        auto it = test->params.find(name);
        if (it == test->params.end()) continue;
        if (!first) {
            first = &it->second;
        } else if (it->second.type != first->type) {
            return param_lookup::Conflict{fmt::format("the tests declare parameter {} as {} and as {}", name,
                                                      json::word_of(first->type), json::word_of(it->second.type))};
        }
    }
    if (first) return param_lookup::Found{first};
    return param_lookup::Undeclared{};
}

Result<Json, std::string> parse_param_text(const Param& param, const std::string& text) {
    std::string_view trimmed = trim_unicode_space(text);
    Json value;
    switch (param.type) {
    case ParamType::integer: {
        auto v = parse_integer(trimmed);
        if (!v) return fmt::format("{} is not an integer", quote_text(text));
        // A script's numbers are doubles: past 2^53 - 1 it would see
        // another integer than the one given.
        if (*v > kMaxExactInteger || *v < -kMaxExactInteger)
            return fmt::format("{} is beyond \u00b1{}, the integers a script holds exactly", quote_text(text),
                               kMaxExactInteger);
        value = *v;
        break;
    }
    case ParamType::number: {
        auto v = parse_number(trimmed);
        if (!v) return fmt::format("{} is not a number", quote_text(text));
        value = *v;
        break;
    }
    case ParamType::boolean:
        if (trimmed == "true") value = true;
        else if (trimmed == "false") value = false;
        else return fmt::format("{} is not true or false", quote_text(text));
        break;
    case ParamType::list:
        if (trimmed.starts_with("[")) {
            try {
                value = json::parse(trimmed);
            } catch (const std::exception&) {
                return fmt::format("{} is not a valid JSON array", quote_text(text));
            }
            if (!value.is_array()) return fmt::format("{} is not a valid JSON array", quote_text(text));
        } else {
            value = Json::array();
            size_t start = 0;
            while (start <= text.size()) {
                size_t comma = text.find(',', start);
                std::string_view piece = trim_unicode_space(
                    std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (!piece.empty()) value.push_back(std::string(piece));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        break;
    case ParamType::table:
    case ParamType::secret:
        return fmt::format("a {} parameter cannot come from a label", json::word_of(param.type));
    case ParamType::string:
    case ParamType::duration:
        value = text;
        break;
    }
    if (auto failure = documents::check_param_type(param, value)) return *failure;
    return value;
}

ParamOverrideAnswer parse_param_override(const std::vector<const Test*>& tests, const std::string& name,
                                         const std::string& text) {
    auto declaration = find_param_declaration(tests, name);
    if (std::holds_alternative<param_lookup::NotSettable>(declaration)) return param_lookup::NotSettable{};
    if (std::holds_alternative<param_lookup::Undeclared>(declaration)) return param_lookup::Undeclared{};
    if (auto* conflict = std::get_if<param_lookup::Conflict>(&declaration)) return conflict->message;
    const Param& param = *std::get<param_lookup::Found>(declaration).param;
    auto parsed = parse_param_text(param, text);
    if (!parsed.ok()) return documents::requested_param_message(name, parsed.error());
    if (auto failure = documents::coerce_param_value(param, parsed.value()))
        return documents::requested_param_message(name, *failure);
    return std::move(parsed).value();
}

ParamStage apply_param_overrides(const Test& test, const ParamOverrides& overrides) {
    ParamStage stage;
    const std::vector<const Test*> tests{&test};
    for (const auto& [name, text] : overrides) {
        auto answer = parse_param_override(tests, name, text);
        if (auto* value = std::get_if<Json>(&answer)) {
            stage.values[name] = std::move(*value);
            continue;
        }
        std::optional<std::string> message;
        if (std::holds_alternative<param_lookup::NotSettable>(answer)) {
            if (declares_secret(test, name)) {
                stage.messages.push_back(fmt::format(
                    "--param {}: {} is a secret; its value comes from --secrets or MENDREL_SECRET_<NAME>", name, name));
                continue;
            }
            // A parameter the browser or desktop settings draw on: a local
            // run may set it, typed by its own declaration.
            auto parsed = parse_param_text(test.params.at(name), text);
            if (parsed.ok()) {
                stage.values[name] = std::move(parsed).value();
                continue;
            }
            message = documents::requested_param_message(name, parsed.error());
        } else if (std::holds_alternative<param_lookup::Undeclared>(answer)) {
            stage.messages.push_back(fmt::format("--param {}: the test has no parameter {}", name, name));
            continue;
        } else {
            message = std::get<std::string>(answer);
        }
        stage.messages.push_back(fmt::format("--param {}: {}", name, strip_parameter_prefix(name, *message)));
    }
    return stage;
}

Result<ResolvedParams, documents::DocumentIssues> resolve_local_params(const Test& test,
                                                              const documents::kinds::Environment* environment,
                                                              const documents::ParamValues& params) {
    documents::DocumentIssues issues;
    ResolvedParams out;

    for (const auto& [name, param] : test.params) {
        const Json* value = nullptr;
        const char* source = nullptr;
        if (auto it = params.find(name); it != params.end()) {
            value = &it->second;
            source = "params";
        } else if (environment && environment->values.count(name)) {
            value = &environment->values.at(name);
            source = "the environment";
        } else if (param.default_value) {
            value = &*param.default_value;
            source = "the default";
        }
        if (!value) {
            if (param.required)
                issues.push_back(issue("param.missing", fmt::format("parameter {} is required and has no value", name)));
            continue;
        }
        if (auto failure = documents::coerce_param_value(param, *value)) {
            documents::push_param_type_issue(name, source, *failure, issues);
            continue;
        }
        out.params[name] = *value;
    }

    for (const auto& [name, secret] : test.secrets) {
        if (environment) {
            if (auto it = environment->values.find(name); it != environment->values.end()) {
                if (auto ref = secret_ref_of(it->second)) {
                    out.secrets[name] = *ref;
                } else {
                    issues.push_back(issue(
                        "param.type",
                        fmt::format("secret {} from the environment: expected {{ secretRef = \"<Secret>\" }}", name)));
                }
                continue;
            }
        }
        if (secret.kind == documents::kinds::SecretValue::Kind::Ref) {
            out.secrets[name] = secret.secret_ref;
        } else {
            issues.push_back(
                issue("param.missing", fmt::format("secret {} is required and its environment names no Secret", name)));
        }
    }

    auto unresolved = [&](std::string message) {
        if (!has_param_problem(issues)) issues.push_back(issue("param.missing", std::move(message)));
    };

    if (test.browser) {
        auto browser = documents::resolve_browser_target(test, out.params);
        if (!browser.ok()) {
            unresolved(browser.error());
        } else {
            const documents::Browser& b = browser.value();
            if (!b.start_url.starts_with("https://") && !b.start_url.starts_with("http://"))
                issues.push_back(
                    issue("param.start_url", fmt::format("startUrl {} is not an http(s) URL", quote_text(b.start_url))));
            documents::push_browser_issues(documents::check_browser_texts(b), issues);
            out.browser = std::move(browser).value();
        }
    }

    if (test.desktop) {
        auto desktop = documents::resolve_desktop_target(*test.desktop, out.params);
        if (!desktop.ok()) {
            unresolved(desktop.error());
        } else {
            const documents::Desktop& d = desktop.value();
            if (!usable_app(d.app))
                issues.push_back(
                    issue("param.desktop", fmt::format("desktop.app {} is empty or invalid", quote_text(d.app))));
            for (const auto& arg : d.args)
                if (arg.find('\0') != std::string::npos) {
                    issues.push_back(issue("param.desktop", "desktop.args cannot contain null bytes"));
                    break;
                }
            out.desktop = std::move(desktop).value();
        }
    }

    if (!issues.empty()) return issues;
    return out;
}

std::string local_issue_text(const documents::DocumentIssue& issue) {
    if (issue.code != "param.missing") return issue.message;
    if (issue.message.starts_with("parameter ")) return issue.message + ": give it with --param or --env";
    return issue.message + ": give it with --env";
}

}  // namespace mendrel::agent
