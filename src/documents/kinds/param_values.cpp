/*
 * Checks parameter values against their declarations, reports misfits, and turns ParamString
 * fields into text. The checks that return an optional string use std::nullopt for success and the
 * message for failure, so a caller that finds a value has found an error. coerce_param_value
 * builds on check_param_type, and check_settable_params on target_param_names. Functions handed a
 * DocumentIssues add to the caller's list and go on, so one call can report several problems.
 */
#include "documents/kinds/param_values.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/types.hpp"

namespace mendrel::documents {

using json::Json;
using kinds::Param;
using kinds::ParamString;
using kinds::ParamType;
using kinds::Test;
using kinds::TestBrowser;
using kinds::TestDesktop;

namespace {

std::string joined(const std::vector<std::string>& values) { return fmt::format("{}", fmt::join(values, ", ")); }

bool listed(const std::vector<std::string>& values, std::string_view text) {
    return std::find(values.begin(), values.end(), text) != values.end();
}

// An empty list in the declaration means no restriction. With values a and b, the text a gives
// nothing, while c gives a message ending in "is not one of a, b".
std::optional<std::string> allowed(const Param& p, const std::string& text) {
    if (p.values.empty() || listed(p.values, text)) return std::nullopt;
    return fmt::format("{} is not one of {}", quote_text(text), joined(p.values));
}

std::string expected(ParamType t) { return fmt::format("expected a {}", json::word_of(t)); }

// Null, arrays and objects fail, which is what keeps lists nested in lists out of the callers
// below.
bool is_scalar(const Json& v) { return v.is_boolean() || v.is_number() || v.is_string(); }

}  // namespace

std::optional<std::string> check_param_type(const Param& p, const Json& v) {
    switch (p.type) {
    case ParamType::string:
        if (!v.is_string()) return expected(p.type);
        return allowed(p, v.get<std::string>());
    case ParamType::integer:
        // Judges the stored JSON type, not the numeric value: 3 passes and 3.0 fails, while the
        // number case takes both.
        if (!v.is_number_integer()) return expected(p.type);
        return std::nullopt;
    case ParamType::number:
        if (!v.is_number()) return expected(p.type);
        return std::nullopt;
    case ParamType::boolean:
        if (!v.is_boolean()) return expected(p.type);
        return std::nullopt;
    case ParamType::duration:
        if (!v.is_string()) return expected(p.type);
        // Parsing only proves that the text reads as a duration. The allowed list is then compared
        // by spelling, so an equal length written another way is refused.
        if (!read_duration(v.get<std::string>())) return expected(p.type);
        return allowed(p, v.get<std::string>());
    case ParamType::list:
        if (!v.is_array()) return expected(p.type);
        // Without declared values the elements go unchecked here, so [null] passes;
        // coerce_param_value adds the scalar check. With declared values the first bad element
        // ends the loop, and an empty list passes.
        if (p.values.empty()) return std::nullopt;
        for (const auto& e : v) {
            if (!e.is_string()) return fmt::format("expected a string element from {}", joined(p.values));
            if (auto m = allowed(p, e.get<std::string>())) return m;
        }
        return std::nullopt;
    case ParamType::table:
        // The mere presence of secretRef, whatever its value, keeps a secret reference from
        // passing as an ordinary table.
        if (!v.is_object() || v.contains("secretRef")) return expected(p.type);
        return std::nullopt;
    case ParamType::secret: {
        if (!v.is_object()) return expected(p.type);
        auto ref = v.find("secretRef");
        if (ref == v.end() || !ref->is_string()) return expected(p.type);
        return std::nullopt;
    }
    }
    // Every case above returns, so this is reached only by a type outside the listed enumerators.
    return std::nullopt;
}

std::optional<std::string> coerce_param_value(const Param& p, const Json& v) {
    if (auto m = check_param_type(p, v)) return m;
    // Relies on the check above having proved that a list value is an array. all_of is true for an
    // empty list, so [] is accepted.
    if (p.type == ParamType::list && !std::all_of(v.begin(), v.end(), is_scalar))
        return std::string("list elements must be strings, numbers or booleans");
    return std::nullopt;
}

// A ParamString field added to the browser or desktop settings has to be added here too, otherwise
// check_settable_params lets a request change it.
std::set<std::string> target_param_names(const Test& test) {
    const auto& browser = test.browser;
    const auto& desktop = test.desktop;
    std::set<std::string> out;
    auto add = [&](const ParamString& s) {
        // A literal has no param and adds nothing: a literal start_url with a locale drawn from
        // "lang" gives {"lang"}.
        if (s.param) out.insert(*s.param);
    };
    if (browser) {
        add(browser->start_url);
        if (browser->locale) add(*browser->locale);
        if (browser->timezone) add(*browser->timezone);
        for (const auto& h : browser->allow_hosts) add(h);
        for (const auto& c : browser->cookies) add(c.value);
        if (browser->http_auth) add(browser->http_auth->user);
    }
    if (desktop) {
        add(desktop->app);
        for (const auto& a : desktop->args) add(a);
        for (const auto& h : desktop->allow_hosts) add(h);
    }
    return out;
}

void check_settable_params(const Test& test, const std::map<std::string, Json>& requested, DocumentIssues& issues) {
    auto targets = target_param_names(test);
    // Walks the request, not the targets, so a target parameter that the request leaves out raises
    // nothing. The requested value plays no part.
    for (const auto& [name, value] : requested)
        if (targets.count(name))
            issues.push_back(DocumentIssue{"param.not_settable",
                                       fmt::format("parameter {} is part of the test's target; only its environment or "
                                                   "suite sets it",
                                                   name),
                                       {}, std::nullopt, std::nullopt, std::nullopt});
}

std::string requested_param_message(std::string_view name, std::string_view message) {
    return fmt::format("parameter {}: {}", name, message);
}

void push_param_type_issue(std::string_view name, std::string_view source, std::string_view message,
                           DocumentIssues& issues) {
    issues.push_back(DocumentIssue{"param.type", fmt::format("parameter {} from {}: {}", name, source, message), {},
                               std::nullopt, std::nullopt, std::nullopt});
}

void push_browser_issues(const std::vector<std::string>& messages, DocumentIssues& issues) {
    for (const auto& m : messages) issues.push_back(DocumentIssue{"param.browser", m, {}, std::nullopt, std::nullopt, std::nullopt});
}

void check_environment_and_params(std::string_view area, const std::string& path,
                                  const std::optional<std::string>& environment,
                                  const std::map<std::string, Json>& params, DocumentIssues& issues) {
    // An absent environment is accepted; a present one is checked even when its text is empty.
    if (environment && !is_valid_name(ObjectKind::Environment, *environment))
        push_issue(issues, fmt::format("{}.environment", area),
                   fmt::format("{} is not an environment name", quote_text(*environment)), path, "spec.environment");
    for (const auto& [key, v] : params) {
        // One level of list is allowed: [1, "a"] and [] pass, while [[1]], null and tables fail. A
        // bad entry does not stop the loop, so each gets its own issue.
        bool ok = is_scalar(v) || (v.is_array() && std::all_of(v.begin(), v.end(), is_scalar));
        if (!ok)
            push_issue(issues, fmt::format("{}.params", area),
                       fmt::format("params.{}: a value is a string, number, boolean or list of them", key), path,
                       fmt::format("spec.params.{}", key));
    }
}

std::map<std::string, std::string> overlay_string_map(const std::map<std::string, std::string>& defaults,
                                                      const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> out = defaults;
    // insert_or_assign lets the override win where emplace would keep the default: {a: 1, b: 2}
    // with {b: 3, c: 4} gives {a: 1, b: 3, c: 4}.
    for (const auto& [k, v] : overrides) out.insert_or_assign(k, v);
    return out;
}

AgentVersions parse_agent_versions(std::string_view text) {
    try {
        // The text is kept beside the parsed requirement because write_layer writes it back as it
        // was spelled.
        return AgentVersions{std::string(text), parse_version_req(text)};
    } catch (const Error& e) {
        throw Error(fmt::format("agentVersions {}: {}", quote_text(text), e.root()));
    }
}

std::optional<std::string> raw_table_plugin(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find("plugin");
    // A plugin that is not a string is treated like a missing one, so the caller cannot tell these
    // cases apart.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> resolve_param_string(const ParamString& value, const std::map<std::string, Json>& params) {
    if (!value.param) return value.literal;
    auto it = params.find(*value.param);
    // No conversion takes place: a parameter holding the number 8080 gives nothing, not the text
    // "8080".
    if (it == params.end() || !it->second.is_string()) return std::nullopt;
    const std::string& text = it->second.get_ref<const std::string&>();
    if (!value.format) return text;
    std::string out = *value.format;
    // Fills the first {} only: "app-{}-eu" with "web" gives "app-web-eu". A format without {} is
    // returned unchanged, so the parameter's text does not appear.
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, text);
    return out;
}

}  // namespace mendrel::documents
