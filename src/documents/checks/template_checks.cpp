/*
 * Checks Template documents and the places where a layer uses templates. check_template goes
 * through parameters, instances, the tag of a use and the alerts in turn, appending findings. For
 * each instance with a valid key, the settings are written back to JSON and walked by
 * check_references, which recognises reference tables by their shape and tests each against the
 * template. check_layer_uses stands apart: it judges names, tags and `with` values by form and
 * does not look up the template that a use names.
 */
#include "documents/checks/template_checks.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/types.hpp"
#include "documents/kinds/frame.hpp"
#include "documents/checks/layer_checks.hpp"
#include "documents/labels.hpp"
#include "documents/kinds/param_values.hpp"
#include "documents/checks/target_sets.hpp"
#include "documents/checks/text_rules.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

using kinds::AgentKind;
using json::Json;

namespace {

// Plain byte ranges keep the result independent of the locale and false for every non-ASCII byte.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_byte(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

// True for an empty text, so callers that need at least one byte test for that themselves.
bool all_word_bytes(std::string_view text) {
    for (char c : text)
        if (!is_word_byte(c)) return false;
    return true;
}

// A parameter name: 1 to 63 bytes of [A-Za-z0-9_], a letter first.
bool is_template_param_name(std::string_view name) {
    return !name.empty() && name.size() <= 63 && is_ascii_letter(name.front()) && all_word_bytes(name);
}

// is_tag_name refuses these for forEach tags and useTag, and check_use_tags refuses them for the
// tags and alert labels of uses.
bool is_reserved_tag(std::string_view name) { return name == "template" || name == "template_version" || name == "host"; }

// A forEach tag or useTag: a tag key that is none of the reserved names.
bool is_tag_name(std::string_view name) { return is_tag_key(name) && !is_reserved_tag(name); }

// A use name: 1 to 63 bytes of [a-z0-9_-], the first and the last a
// lower-case letter or digit.
bool is_use_name(std::string_view name) {
    auto lower_digit = [](char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c); };
    if (name.empty() || name.size() > 63 || !lower_digit(name.front()) || !lower_digit(name.back())) return false;
    for (char c : name)
        if (!lower_digit(c) && c != '_' && c != '-') return false;
    return true;
}

// Always gives at least one part, so callers may read front() without a test: "" gives one empty
// part and "a..b" gives three with an empty middle. The parts are views into `name` and must not
// outlive it.
std::vector<std::string_view> split_name_dots(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(name.substr(start));
            return parts;
        }
        parts.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
}

bool is_label_key_ok(std::string_view key) { return !kinds::check_label_key(key); }

// The settings of a template instance: its table as written, without
// `forEach`.
Json instance_settings(const std::string& name, const kinds::TemplateInstance& instance) {
    // The cast passes on only the LayerInstance part of the instance, which is how forEach drops
    // out. A map with this one entry goes through the regular writer, and the entry is then taken
    // out under the same name.
    kinds::LayerInstances one;
    one.emplace(name, static_cast<const kinds::LayerInstance&>(instance));
    return kinds::write_instances(one).at(name);
}

// Every parameter gets all checks that apply to it, so one can have several findings. The checks
// after the `continue` concern alert parameters only.
void check_params(const std::string& path, const kinds::Template& templ, DocumentIssues& issues) {
    // Holds the marker field names already taken. It starts with "applied", so an alert parameter
    // of that name is refused like a repeated one.
    std::set<std::string> markers = {"applied"};
    for (const auto& [name, param] : templ.params) {
        std::string field = "spec.params." + name;
        if (!is_template_param_name(name))
            push_issue(issues, "template.param_name",
                       fmt::format("parameter name {} must match [A-Za-z][A-Za-z0-9_]*", quote_text(name)), path,
                       field);
        if (param.default_value)
            if (auto message = check_param_type(param, *param.default_value))
                push_issue(issues, "template.param_default", fmt::format("default of {}: {}", name, *message), path,
                           field);
        // Reported even when the default itself has the right type, because a required parameter
        // would never fall back on it.
        if (param.required && param.default_value)
            push_issue(issues, "template.param_default",
                       fmt::format("parameter {} is required and has a default", name), path, field);
        if (!param.values.empty() && param.type != kinds::ParamType::string)
            push_issue(issues, "template.param_values", fmt::format("values are for string parameters ({})", name),
                       path, field);
        if (!param.alert) continue;
        if (param.type != kinds::ParamType::integer && param.type != kinds::ParamType::number)
            push_issue(issues, "template.alert_param",
                       fmt::format("alert parameter {} must be an integer or number", name), path, field);
        if (templ.agent_kind != AgentKind::telegraf)
            push_issue(issues, "template.alerts_telegraf", "alert parameters are for telegraf templates", path, field);
        // Names are compared in snake case, since different spellings can meet there: "maxLoad"
        // and "max_load" both give "max_load", and the second insert fails. "Applied" becomes
        // "applied" and meets the reserved entry.
        if (!markers.insert(to_snake_case(name)).second)
            push_issue(issues, "template.alert_param",
                       fmt::format("alert parameter {} repeats or reserves a marker field", name), path, field);
    }
}

// Checks one instance and adds its forEach tag to `tagged`, which the caller shares among all
// instances to compare them at the end.
void check_instance(const std::string& path, const kinds::Template& templ, const std::string& name,
                    const kinds::TemplateInstance& instance, std::set<std::pair<std::string, std::string>>& tagged,
                    DocumentIssues& issues) {
    std::string field = "spec.instances." + quote_text(name);
    // Nothing else is checked under a bad key, because the steps below read meaning from its
    // dotted parts.
    if (auto message = check_instance_key(templ.agent_kind, name)) {
        push_issue(issues, "spec.instance_key", *message, path, field);
        return;
    }
    auto parts = split_name_dots(name);
    if (parts.front() == "settings")
        push_issue(issues, "template.settings", "templates hold no settings instances", path, field);
    // For vector and logstash the third part is required; for other kinds a key with fewer parts
    // can pass here.
    bool component_kind = templ.agent_kind == AgentKind::vector || templ.agent_kind == AgentKind::logstash;
    if (component_kind && parts.size() != 3)
        push_issue(issues, "template.vector_name",
                   fmt::format("{}: {} template instances are named (<section>.<type>.<name>), the name joins the "
                               "component id",
                               name, kinds::agent_kind_word(templ.agent_kind)),
                   path, field);
    // Applies to every agent kind once the key has three parts. A last part of "marker" or
    // "marker-x" is refused, while "markers" passes.
    if (parts.size() == 3 && (parts[2] == "marker" || parts[2].starts_with("marker-")))
        push_issue(issues, "template.reserved_name",
                   fmt::format("{}: instance names marker and marker-\u2026 are reserved", name), path, field);

    // The unknown case is handled first, so that the type is read only from a parameter that was
    // found.
    if (const auto& each = instance.for_each) {
        auto param = templ.params.find(each->param);
        if (param == templ.params.end())
            push_issue(issues, "template.unknown_param",
                       fmt::format("{}: forEach names no parameter {}", name, quote_text(each->param)), path, field);
        else if (param->second.type != kinds::ParamType::list)
            push_issue(issues, "template.for_each",
                       fmt::format("{}: forEach parameter {} is not a list", name, each->param), path, field);
        if (each->tag) {
            if (templ.agent_kind != AgentKind::telegraf)
                push_issue(issues, "template.tags_telegraf", "forEach tags are for telegraf templates", path, field);
            // A forEach tag equal to the template's useTag is refused as well, since both would
            // claim the same tag key.
            if (!is_tag_name(*each->tag) || (templ.use_tag && *templ.use_tag == *each->tag))
                push_issue(issues, "template.tag",
                           fmt::format("{}: invalid or reserved forEach tag {}", name, quote_text(*each->tag)), path,
                           field);
            // Recorded even if the tag was refused above. As a set, it keeps one entry however
            // many instances share the same parameter and tag.
            tagged.emplace(each->param, *each->tag);
        }
    }

    // The walk writes into this vector through a reference, so it knows nothing of paths or
    // issues. The messages become issues afterwards, in the order they were found.
    std::vector<std::string> messages;
    check_references(instance_settings(name, instance), ReferenceWalk{templ, name, instance, messages});
    for (auto& message : messages) push_issue(issues, "template.reference", std::move(message), path, field);
}

// Tests one recognised reference against the template and the instance that holds it. It adds at
// most one message, and what it reports depends on the kind of reference.
void check_reference(const TemplateReference& reference, const ReferenceWalk& walk) {
    const auto& templ = walk.templ;
    auto add = [&](std::string message) { walk.messages.push_back(std::move(message)); };
    if (const auto* ref = std::get_if<ParamRef>(&reference)) {
        if (!templ.params.contains(ref->param))
            add(fmt::format("{}: no parameter {}", walk.instance_name, quote_text(ref->param)));
    } else if (std::holds_alternative<EachRef>(reference)) {
        if (!walk.instance.for_each) add(fmt::format("{}: {{ each = true }} needs forEach", walk.instance_name));
    } else if (const auto* ref = std::get_if<ComponentRef>(&reference)) {
        if (templ.agent_kind != AgentKind::vector && templ.agent_kind != AgentKind::logstash) {
            add(fmt::format("{}: component references are for vector and logstash templates", walk.instance_name));
            return;
        }
        // A component must be named by its full instance key. One with forEach is refused as a
        // target just like one that does not exist.
        auto target = templ.instances.find(ref->name);
        if (target == templ.instances.end() || target->second.for_each)
            add(fmt::format("{}: component {} is no instance of the template without forEach", walk.instance_name,
                            quote_text(ref->name)));
    } else if (templ.agent_kind != AgentKind::telegraf) {
        // The other three kinds are handled above, so this branch is reached only by a TagKeysRef.
        add(fmt::format("{}: tagKeys is for telegraf templates", walk.instance_name));
    }
}

}  // namespace

// "_zone" passes but "__zone" does not: one leading underscore is allowed, two are not. The empty
// test guards front().
bool is_tag_key(std::string_view key) {
    return !key.empty() && (is_ascii_letter(key.front()) || key.front() == '_') && all_word_bytes(key) &&
           !key.starts_with("__");
}

// Puts an underscore before each capital except one at the very start, with no special treatment
// of runs: "maxLoad" gives "max_load" and "maxCPU" gives "max_c_p_u". Different inputs can give
// the same result, which check_params relies on to find clashes.
std::string to_snake_case(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            if (i != 0) out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// Parameters, instances, useTag and alerts are all checked regardless of earlier findings. The
// comparison of forEach tags has to wait until every instance has been seen.
void check_template(const std::string& path, const kinds::Template& templ, DocumentIssues& issues) {
    check_params(path, templ, issues);
    if (templ.instances.empty())
        push_issue(issues, "template.no_instances", "a template needs at least one instance", path, "spec.instances");
    std::set<std::pair<std::string, std::string>> tagged;
    for (const auto& [name, instance] : templ.instances) check_instance(path, templ, name, instance, tagged, issues);
    // Two entries mean that two instances differ in the parameter, the tag or both. Three
    // instances with the same pair leave one entry and pass; a forEach without a tag adds none.
    if (tagged.size() >= 2)
        push_issue(issues, "template.for_each", "every tagged forEach of a template names the same parameter and tag",
                   path, "spec.instances");
    if (templ.use_tag) {
        if (templ.agent_kind != AgentKind::telegraf)
            push_issue(issues, "template.tags_telegraf", "useTag is for telegraf templates", path, "spec.useTag");
        if (!is_tag_name(*templ.use_tag))
            push_issue(issues, "template.tag", fmt::format("invalid or reserved useTag {}", quote_text(*templ.use_tag)),
                       path, "spec.useTag");
    }
    check_template_alerts(path, templ, issues);
}

// Recognises a reference by its exact shape and returns nullopt for anything else, which is then
// treated as an ordinary value. { param = "disk" } is a ParamRef, but { param = "disk", size = 1 }
// is not, because of the extra key.
std::optional<TemplateReference> classify_reference(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    std::optional<std::string> format;
    if (auto f = value.find("format"); f != value.end() && f->is_string()) format = f->get<std::string>();
    // Only rules out foreign keys; it does not require both names to be present, so "format" stays
    // optional.
    auto only_keys = [&](std::string_view a, std::string_view b) {
        for (const auto& [key, _] : value.items())
            if (key != a && key != b) return false;
        return true;
    };
    if (auto p = value.find("param"); p != value.end() && p->is_string() && only_keys("param", "format"))
        return ParamRef{p->get<std::string>(), format};
    // The value must be true: { each = false } is no reference and is walked like any other table.
    if (auto e = value.find("each"); e != value.end() && e->is_boolean() && e->get<bool>() && only_keys("each", "format"))
        return EachRef{format};
    if (value.size() == 1) {
        // The size test above makes it certain that begin() points at a member.
        const auto& [key, member] = *value.get_ref<const Json::object_t&>().begin();
        if (key == "component" && member.is_string()) return ComponentRef{member.get<std::string>()};
        if (key == "tagKeys" && member.is_array()) return TagKeysRef{member};
    }
    return std::nullopt;
}

// Visits every value inside `value` but does not go into a recognised reference, so the contents
// of a tagKeys list are not searched. The stack holds pointers into `value`, which must stay alive
// and unchanged during the walk; a temporary passed as the argument lasts long enough.
void check_references(const Json& value, const ReferenceWalk& walk) {
    // Depth first with a stack of its own, so that no shape of value can
    // exhaust the call stack; children go on in reverse to come off in order.
    std::vector<const Json*> stack = {&value};
    while (!stack.empty()) {
        const Json* node = stack.back();
        stack.pop_back();
        if (auto reference = classify_reference(*node)) {
            check_reference(*reference, walk);
        } else if (node->is_array()) {
            const auto& items = node->get_ref<const Json::array_t&>();
            for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
        } else if (node->is_object()) {
            const auto& members = node->get_ref<const Json::object_t&>();
            for (auto it = members.rbegin(); it != members.rend(); ++it) stack.push_back(&it->second);
        }
    }
}

// Used both for a layer's defaults and for the maps of a single use. The passes are separate, so a
// key can be reported by more than one of them; "host", for example, is a valid tag key and is
// caught only by the test for reserved names.
void check_use_tags(AgentKind kind, const std::string& path, const std::string& field,
                    const std::map<std::string, std::string>& tags,
                    const std::map<std::string, std::string>& alert_labels, DocumentIssues& issues) {
    if (kind != AgentKind::telegraf && (!tags.empty() || !alert_labels.empty()))
        push_issue(issues, "template.tags_telegraf", "tags and alertLabels of uses are for telegraf layers", path,
                   field);
    // Key and value are tested together and give one finding, whose message names the key even if
    // the value is at fault.
    for (const auto* map : {&tags, &alert_labels})
        for (const auto& [key, value] : *map)
            if (!is_tag_key(key) || !is_label_value(value))
                push_issue(issues, "spec.invalid_tag", fmt::format("invalid tag or label {}", quote_text(key)), path,
                           field);
    for (const auto* map : {&tags, &alert_labels})
        for (const auto& [key, _] : *map)
            if (is_reserved_tag(key))
                push_issue(issues, "template.tag", fmt::format("tag {} is reserved", quote_text(key)), path, field);
    for (const auto& [key, _] : tags)
        if (alert_labels.contains(key)) {
            push_issue(issues, "template.tag", fmt::format("{} is both a tag and an alert label", quote_text(key)), path,
                       field);
            // One shared key is enough to report, so any further ones stay unmentioned until this
            // one is gone.
            break;
        }
}

void check_layer_uses(const std::string& path, const kinds::Layer& layer, DocumentIssues& issues) {
    // The defaults are checked on their own first, so their faults are found even in a layer
    // without uses.
    check_use_tags(layer.agent_kind, path, "spec.useDefaults", layer.use_defaults.tags, layer.use_defaults.alert_labels,
                   issues);
    for (const auto& [name, use] : layer.uses) {
        std::string field = "spec.uses." + name;
        if (!is_use_name(name))
            push_issue(issues, "template.use_name",
                       fmt::format("use name {} must match [a-z0-9][a-z0-9_-]*, at most 63 characters",
                                   quote_text(name)),
                       path, field);
        if (!is_valid_name(ObjectKind::Template, use.template_))
            push_issue(issues, "spec.invalid_name", fmt::format("invalid template name {}", quote_text(use.template_)),
                       path, field);
        // Checks the use's maps laid over the defaults, because a clash can arise only in the
        // combination: a key that is a tag in the defaults and an alert label in the use.
        check_use_tags(layer.agent_kind, path, field, overlay_string_map(layer.use_defaults.tags, use.tags),
                       overlay_string_map(layer.use_defaults.alert_labels, use.alert_labels), issues);
        for (const auto& [key, value] : use.with) {
            auto bad_label = [&](const std::string& label) {
                push_issue(issues, "spec.invalid_label",
                           fmt::format("with.{}: invalid label key {}", key, quote_text(label)), path, field);
            };
            // Covers a value that is itself { label = "<key>" }. It has no "targets" key, so the
            // reader below returns NotTargetSetRef for it and the label is not reported twice.
            if (value.is_object() && value.size() == 1 && value.contains("label") && value.at("label").is_string()) {
                const auto& label = value.at("label").get_ref<const std::string&>();
                if (!is_label_key_ok(label)) bad_label(label);
            }
            auto read = read_target_set_ref(value);
            if (auto* message = std::get_if<std::string>(&read)) {
                push_issue(issues, "targets.ref", fmt::format("with.{}: {}", key, *message), path, field);
            } else if (auto* ref = std::get_if<TargetSetRef>(&read)) {
                // Only conditions that compare with a host label carry a label key; for the others
                // `value` is plain text and is left alone.
                for (const auto& condition : ref->where)
                    if (condition.is_label && !is_label_key_ok(condition.value)) bad_label(condition.value);
            }
        }
    }
}

// get_if gives null when the body holds another kind, and such a document gets no findings here.
void check_template_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* templ = std::get_if<kinds::Template>(&document.body)) check_template(path, *templ, issues);
}

}  // namespace mendrel::documents
