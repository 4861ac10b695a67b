/*
 * Checks the raw spec tables of layers and routes by splitting dotted keys into parts and matching
 * them against what each agent kind accepts. The agent kind is read from the spec first; without a
 * readable one, the instance and route rules add nothing, while the tag rule still runs.
 * check_instance_key returns its message, which check_layer_instances turns into an issue; the
 * other checks append to the caller's list directly. Values of an unexpected JSON type are mostly
 * passed over here rather than reported.
 */
#include "documents/checks/layer_checks.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "documents/kinds/raw.hpp"
#include "documents/kinds/param_values.hpp"

namespace mendrel::documents {

namespace {

using kinds::AgentKind;

// Dots are separators and empty parts are kept: "a..b" gives "a", "" and "b", and an empty key
// gives one empty part, so parts[0] exists for every key. The parts are views into `key` and must
// not outlive it.
std::vector<std::string_view> split_dots(std::string_view key) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = key.find('.', start);
        parts.push_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool lower_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Non-empty and every byte of [a-z0-9_], plus "-" when `hyphen`.
bool is_part(std::string_view part, bool hyphen = false) {
    // The loop below would accept an empty part, so this line is what refuses keys such as
    // "inputs." or "inputs..cpu".
    if (part.empty()) return false;
    for (char c : part)
        if (!lower_digit(c) && c != '_' && !(hyphen && c == '-')) return false;
    return true;
}

// The first key parts a kind accepts, in the order the error message lists them. Alloy keys have
// no fixed section and are handled before this table is used; for mendrel_agent the empty list
// means that every instance key is refused.
std::vector<std::string_view> sections_of(AgentKind kind) {
    switch (kind) {
    case AgentKind::telegraf: return {"inputs", "outputs", "processors", "aggregators", "secretstores", "settings"};
    case AgentKind::elastic_agent: return {"inputs", "settings"};
    case AgentKind::vector: return {"sources", "transforms", "sinks", "enrichment_tables", "settings"};
    case AgentKind::logstash: return {"input", "filter", "output"};
    case AgentKind::otelcol:
        return {"receivers", "processors", "exporters", "connectors", "extensions", "pipelines", "settings"};
    case AgentKind::mendrel_agent:
    case AgentKind::alloy: return {};
    }
    return {};
}

// The one word that may follow "settings." for a kind. It is used both to test the key and to word
// the message, so the two agree.
std::string_view settings_name_of(AgentKind kind) {
    switch (kind) {
    case AgentKind::vector: return "global";
    case AgentKind::otelcol: return "service";
    default: return "agent";
    }
}

// The part before the dot in a route's plugin. Nothing for kinds whose routes have another shape
// or no rule here; check_route deals with elastic_agent and alloy before it asks.
std::optional<std::string_view> output_prefix_of(AgentKind kind) {
    switch (kind) {
    case AgentKind::telegraf: return "outputs";
    case AgentKind::vector: return "sinks";
    case AgentKind::logstash: return "output";
    case AgentKind::otelcol: return "exporters";
    default: return std::nullopt;
    }
}

std::string join(const std::vector<std::string_view>& parts) {
    std::string out;
    for (auto p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

// Null both for a missing key and for a value that is no object, so callers can look into tables
// of unknown shape without testing them first. The pointer leads into `table`.
const json::Json* member(const json::Json& table, std::string_view key) {
    if (!table.is_object()) return nullptr;
    auto it = table.find(std::string(key));
    return it == table.end() ? nullptr : &*it;
}

// An absent or unreadable kind gives nothing and no issue, and the callers then skip the rules
// that depend on it.
std::optional<AgentKind> agent_kind_of(const json::Json& spec) {
    if (!spec.is_object()) return std::nullopt;
    auto kind = kinds::read_agent_kind(spec.get_ref<const json::Json::object_t&>());
    if (auto* k = std::get_if<AgentKind>(&kind)) return *k;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_instance_key(AgentKind kind, std::string_view key) {
    auto parts = split_dots(key);
    size_t n = parts.size();
    std::string quoted = quote_text(key);
    // Alloy keys need at least three parts but may have more, since the namespace and type can
    // hold dots themselves.
    if (kind == AgentKind::alloy) {
        bool ok = n >= 3;
        // Tests all parts but the last; the last is the label, which has the stricter rule that it
        // may not begin with a digit.
        for (size_t i = 0; ok && i + 1 < n; ++i) ok = is_part(parts[i]);
        if (ok) {
            std::string_view label = parts.back();
            // is_part refuses an empty label, so it has to come before the look at label[0].
            ok = is_part(label) && !(label[0] >= '0' && label[0] <= '9');
        }
        if (ok) return std::nullopt;
        return fmt::format(
            "instance key {}: alloy keys are component ids, <namespace>.<type>.<label> with a label of "
            "[a-z_][a-z0-9_]*",
            quoted);
    }
    auto sections = sections_of(kind);
    bool known = false;
    for (auto s : sections) known |= parts[0] == s;
    if (!known) return fmt::format("instance key {}: section must be one of {}", quoted, join(sections));
    // Must come before the general rule at the end, which would let any plugin word follow
    // "settings". For vector, "settings.global.api" passes and "settings.agent" does not.
    if (parts[0] == "settings") {
        bool ok = n >= 2 && parts[1] == settings_name_of(kind);
        for (size_t i = 2; ok && i < n; ++i) ok = is_part(parts[i]);
        if (ok) return std::nullopt;
        return fmt::format("instance key {}: settings keys are settings.{}[.<part>]", quoted, settings_name_of(kind));
    }
    if (kind == AgentKind::elastic_agent) {
        // Exactly one part follows "inputs", and it may hold "-". A dot inside the id would make a
        // third part and is refused.
        if (n == 2 && is_part(parts[1], true)) return std::nullopt;
        return fmt::format("instance key {}: elastic-agent inputs are inputs.<id>", quoted);
    }
    if (kind == AgentKind::otelcol && parts[0] == "pipelines") {
        // The signal is one of four fixed words, and an optional third part names the pipeline:
        // "pipelines.logs" and "pipelines.logs.my-app" pass, "pipelines.events" fails.
        bool signal = n >= 2 && (parts[1] == "traces" || parts[1] == "metrics" || parts[1] == "logs" ||
                                 parts[1] == "profiles");
        if (signal && (n == 2 || (n == 3 && is_part(parts[2], true)))) return std::nullopt;
        return fmt::format(
            "instance key {}: otelcol pipelines are pipelines.<traces|metrics|logs|profiles>[.<name>]", quoted);
    }
    // Only the name may hold "-", not the plugin: "inputs.cpu.host-a" passes, "inputs.my-cpu"
    // fails. A fourth part is refused.
    if (n >= 2 && is_part(parts[1]) && (n == 2 || (n == 3 && is_part(parts[2], true)))) return std::nullopt;
    return fmt::format("instance key {} must be <section>.<plugin>[.<name>]", quoted);
}

void check_layer(const std::string& path, const json::Json& spec, DocumentIssues& issues) {
    check_layer_instances(path, spec, issues);
    check_layer_tags(path, spec, issues);
}

// The checks on an instance do not stop at a bad key, so one instance can give several issues, all
// at the same field.
void check_layer_instances(const std::string& path, const json::Json& spec, DocumentIssues& issues) {
    auto kind = agent_kind_of(spec);
    if (const auto* instances = member(spec, "instances"); kind && instances && instances->is_object()) {
        for (const auto& [key, instance] : instances->get_ref<const json::Json::object_t&>()) {
            std::string field = "spec.instances." + quote_text(key);
            if (auto message = check_instance_key(*kind, key))
                push_issue(issues, "spec.instance_key", *message, path, field);
            bool raw = member(instance, "raw") != nullptr;
            // "settings." is 9 bytes long. The bare key "settings" does not get this issue;
            // check_instance_key already refuses it.
            if (raw && key.size() >= 9 && key.starts_with("settings."))
                push_issue(issues, "spec.raw_settings", "settings instances cannot be raw", path, field);
            if (raw && *kind == AgentKind::otelcol) {
                push_issue(issues, "otelcol.raw_unsupported",
                           "otelcol instances use typed options rather than raw YAML so values are safely escaped",
                           path, field);
                continue;
            }
            if (*kind == AgentKind::elastic_agent && key.size() >= 7 && key.starts_with("inputs.")) {
                const auto* ensure = member(instance, "ensure");
                // An instance without `ensure` counts as present. Any other value, including one
                // that is not a string, switches the type rule off.
                bool present = !ensure || (ensure->is_string() && ensure->get_ref<const std::string&>() == "present");
                const auto* options = member(instance, "options");
                const auto* type = options ? member(*options, "type") : nullptr;
                // Only a type of the wrong JSON type is reported here; a missing type or missing
                // options adds no issue.
                if (present && type && !type->is_string())
                    push_issue(issues, "elastic.input_type", "options.type must be a string", path, field);
            }
        }
    }
}

void check_layer_tags(const std::string& path, const json::Json& spec, DocumentIssues& issues) {
    if (const auto* tags = member(spec, "tags"); tags && tags->is_object() && tags->contains(""))
        push_issue(issues, "spec.invalid_tag", "empty tag key", path, "spec.tags");
}

void check_route(const std::string& path, const json::Json& spec, DocumentIssues& issues) {
    auto kind = agent_kind_of(spec);
    const auto* output = member(spec, "output");
    // Without a known kind or an output table there is no shape to compare with, so the route adds
    // no issue here.
    if (!kind || !output || !output->is_object()) return;
    const auto& table = output->get_ref<const json::Json::object_t&>();
    auto refuse = [&](std::string message) {
        push_issue(issues, "spec.invalid_route", std::move(message), path, "spec.output");
    };
    if (*kind == AgentKind::elastic_agent) {
        const auto* type = member(*output, "type");
        // Elastic-agent outputs are judged by their type alone, and other keys in the table are
        // not looked at.
        if (!type || !type->is_string()) refuse("an elastic-agent route's output needs a type");
        return;
    }
    bool keys_ok = true;
    // One key besides "plugin" and "options" is enough to refuse the output. A missing "options"
    // is accepted, since only the keys that exist are tested.
    for (const auto& [key, _] : table) keys_ok &= key == "plugin" || key == "options";
    auto plugin = raw_table_plugin(*output);
    if (*kind == AgentKind::alloy) {
        bool ok = keys_ok && plugin;
        if (ok) {
            auto parts = split_dots(*plugin);
            // A component type has two or more parts and no label, so "loki.write" passes and
            // "loki" does not.
            ok = parts.size() >= 2;
            for (auto p : parts) ok = ok && is_part(p);
        }
        if (!ok) refuse("an alloy route's output is { plugin = \"<component type>\", options = { \u2026 } }");
        return;
    }
    auto prefix = output_prefix_of(*kind);
    if (!prefix) return;
    // The size test comes first so that the byte after the prefix exists and at least one more
    // follows. For "outputs.file" the dot is at index 7 and "file" is the part tested;
    // "outputs.a.b" fails because is_part accepts no dot.
    bool ok = keys_ok && plugin && plugin->size() > prefix->size() + 1 && plugin->starts_with(*prefix) &&
              (*plugin)[prefix->size()] == '.' && is_part(std::string_view(*plugin).substr(prefix->size() + 1));
    if (!ok)
        refuse(fmt::format("a {} route's output is {{ plugin = \"{}.<plugin>\", options = {{ \u2026 }} }}",
                           kinds::agent_kind_word(*kind), *prefix));
}

}  // namespace mendrel::documents
