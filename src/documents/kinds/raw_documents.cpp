/*
 * Converts Layer, Route and Template documents between JSON and their records. Each reader first
 * has check_table_keys refuse unknown keys, then takes the table apart member by member and
 * returns either the record or the message of the first failure. Simple members are checked by
 * hand, while structured ones go through read_piece. The writers build the table again and leave
 * out empty optional sections, so a key has to be known to both the reader's list and the writer.
 * No state is kept between calls.
 */
#include "documents/kinds/raw_documents.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/quote.hpp"
#include "documents/kinds/frame.hpp"
#include "documents/kinds/raw.hpp"
#include "documents/semver.hpp"

namespace mendrel::documents::kinds {

using json::Json;

namespace {

// Null means the key is absent. A key that is present with a JSON null gives a non-null pointer,
// so it still goes through the type checks. The pointer is valid as long as the table is left
// unchanged.
const Json* raw_table_member(const Json::object_t& table, const char* key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

// Takes a possibly null pointer so that the result of raw_table_member can be passed straight in.
// A float such as 5.0 is refused, as its stored type is not integer.
std::optional<int64_t> signed_integer(const Json* value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) {
        uint64_t u = value->get<uint64_t>();
        // The largest int64_t is 9223372036854775807. Without this test 9223372036854775808 would
        // turn negative in the cast and reverse its place in any ordering.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    return value->get<int64_t>();
}

// A typed piece read from a copy of `value`; a failure is "{prefix}: {line}{suffix}".
template <class R, class T>
std::optional<std::string> read_piece(const Json& value, T& into, std::string_view prefix,
                                      std::string_view suffix = "") {
    auto read = read_typed_part<R>(value);
    if (auto* line = std::get_if<std::string>(&read)) return fmt::format("{}: {}{}", prefix, *line, suffix);
    // Assigned on success only, so after a failure the target still has its earlier value.
    into = std::move(std::get<0>(read));
    return std::nullopt;
}

Json texts_value(const std::vector<std::string>& texts) {
    // Starts as an array so that an empty list is written as [] and not as null. The map writers
    // below start from an object for the same reason.
    Json out = Json::array();
    for (const auto& text : texts) out.push_back(text);
    return out;
}

Json text_map_value(const std::map<std::string, std::string>& map) {
    Json out = Json::object();
    for (const auto& [key, value] : map) out[key] = value;
    return out;
}

template <class T>
Json records_value(const std::map<std::string, T>& records) {
    Json out = Json::object();
    for (const auto& [key, record] : records) out[key] = json::record_to_value(record, T::desc());
    return out;
}

void write_usable_by(const UsableBy& usable_by, Json& spec) {
    // Without teams the key is left out, and read_usable_by turns a missing key back into a
    // default UsableBy, so the round trip holds.
    if (!usable_by.teams.empty()) spec["usableBy"] = Json{{"teams", texts_value(usable_by.teams)}};
}

}  // namespace

std::variant<UsableBy, std::string> read_usable_by(const Json::object_t& spec) {
    UsableBy usable_by;
    const Json* value = raw_table_member(spec, "usableBy");
    // A missing usableBy is not an error, and neither is a table without teams; both give an empty
    // list.
    if (!value) return usable_by;
    auto keys = check_table_keys(*value, {"teams"});
    if (auto* message = std::get_if<std::string>(&keys)) return std::move(*message);
    if (const Json* teams = raw_table_member(*std::get<const Json::object_t*>(keys), "teams"))
        if (auto failed = read_piece<json::ListOf<json::Str>>(*teams, usable_by.teams, "usableBy.teams"))
            return std::move(*failed);
    return usable_by;
}

// Reading stops at the first failure, so a document with several mistakes reports one, and the
// order of the blocks below decides which.
std::variant<Layer, std::string> read_layer(const Json& value) {
    auto keys = check_table_keys(value, {"precedence", "agentKind", "agentVersions", "routes", "selector", "tags",
                                         "tagsFromLabels", "upgradeTo", "useDefaults", "uses", "instances"});
    if (auto* message = std::get_if<std::string>(&keys)) return std::move(*message);
    const auto& spec = *std::get<const Json::object_t*>(keys);
    Layer layer;

    // A missing key gives a null pointer and then an empty optional, just like a value of the
    // wrong type, hence the one message for both.
    auto precedence = signed_integer(raw_table_member(spec, "precedence"));
    if (!precedence) return std::string("missing or non-integer precedence");
    layer.precedence = *precedence;

    auto agent_kind = read_agent_kind(spec);
    if (auto* message = std::get_if<std::string>(&agent_kind)) return std::move(*message);
    layer.agent_kind = std::get<AgentKind>(agent_kind);

    if (const Json* versions = raw_table_member(spec, "agentVersions")) {
        if (!versions->is_string()) return std::string("agentVersions must be a string");
        // The parser throws, but this reader reports by return value, so the exception is turned
        // into a message here. The selector and upgradeTo blocks do the same.
        try {
            layer.agent_versions = parse_agent_versions(versions->get_ref<const std::string&>());
        } catch (const Error& e) {
            return e.root();
        }
    }

    const Json* selector = raw_table_member(spec, "selector");
    // Required even for a layer that is meant for every host, so a forgotten selector is an error
    // and cannot silently widen the layer.
    if (!selector) return std::string("missing selector (use selector = {} for every host)");
    try {
        layer.selector = LabelSelector::from_value(*selector);
    } catch (const Error& e) {
        return "selector: " + e.root();
    }

    if (const Json* tags = raw_table_member(spec, "tags")) {
        if (!tags->is_object()) return std::string("tags must be a table");
        for (const auto& [key, tag] : tags->get_ref<const Json::object_t&>()) {
            // Checked entry by entry so that the message can name the offending tag.
            if (!tag.is_string()) return fmt::format("tags.{} must be a string", key);
            layer.tags.emplace(key, tag.get<std::string>());
        }
    }
    if (const Json* from_labels = raw_table_member(spec, "tagsFromLabels"))
        if (auto failed = read_piece<json::MapOf<json::Str>>(*from_labels, layer.tags_from_labels, "tagsFromLabels",
                                                              " (a table of tag name = label key)"))
            return std::move(*failed);
    // Has to run after both maps are filled. With env in tags and env in tagsFromLabels the tag
    // would have two sources, so the layer is refused instead of one being picked.
    for (const auto& [key, _] : layer.tags_from_labels)
        if (layer.tags.contains(key)) return fmt::format("tag {} is both in tags and tagsFromLabels", key);

    if (const Json* upgrade_to = raw_table_member(spec, "upgradeTo")) {
        if (!upgrade_to->is_string()) return std::string("upgradeTo must be a string");
        // Depends on agent_kind having been read above; moved before that block, the test would
        // look at the default kind.
        if (layer.agent_kind != AgentKind::elastic_agent) return std::string("upgradeTo is for elastic-agent layers");
        const auto& text = upgrade_to->get_ref<const std::string&>();
        try {
            // The result is dropped because the call serves only as a check. The text is stored as
            // written, and write_layer emits it unchanged.
            parse_version(text);
        } catch (const Error&) {
            return fmt::format("upgradeTo {} is not a version like 9.5.6", quote_text(text));
        }
        layer.upgrade_to = text;
    }

    // The sections from here to routes may be missing, in which case the layer keeps its default
    // value for them.
    if (const Json* defaults = raw_table_member(spec, "useDefaults"))
        if (auto failed = read_piece<json::Nested<UseDefaults>>(*defaults, layer.use_defaults, "useDefaults"))
            return std::move(*failed);
    if (const Json* uses = raw_table_member(spec, "uses"))
        if (auto failed = read_piece<json::MapOf<json::Nested<Use>>>(*uses, layer.uses, "uses"))
            return std::move(*failed);
    if (const Json* routes = raw_table_member(spec, "routes"))
        if (auto failed = read_piece<json::ListOf<json::Str>>(*routes, layer.routes, "routes"))
            return std::move(*failed);

    // Called even when the key is missing, with a null pointer, so the instance reader is the one
    // that decides what absence means.
    auto instances = read_layer_instances(raw_table_member(spec, "instances"));
    if (auto* message = std::get_if<std::string>(&instances)) return std::move(*message);
    layer.instances = std::move(std::get<LayerInstances>(instances));
    return layer;
}

std::variant<Route, std::string> read_route(const Json& value) {
    auto keys = check_table_keys(value, {"agentKind", "usableBy", "output"});
    if (auto* message = std::get_if<std::string>(&keys)) return std::move(*message);
    const auto& spec = *std::get<const Json::object_t*>(keys);
    Route route;

    auto agent_kind = read_agent_kind(spec);
    if (auto* message = std::get_if<std::string>(&agent_kind)) return std::move(*message);
    route.agent_kind = std::get<AgentKind>(agent_kind);

    auto usable_by = read_usable_by(spec);
    if (auto* message = std::get_if<std::string>(&usable_by)) return std::move(*message);
    route.usable_by = std::move(std::get<UsableBy>(usable_by));

    const Json* output = raw_table_member(spec, "output");
    if (!output || !output->is_object()) return std::string("route needs an [spec.output] table");
    // Copied whole without a look at its keys, so an unknown field inside output is not reported
    // here, unlike one beside it.
    route.output = *output;
    return route;
}

std::variant<Template, std::string> read_template(const Json& value) {
    auto keys = check_table_keys(value, {"agentKind", "usableBy", "useTag", "params", "instances", "alerts"});
    if (auto* message = std::get_if<std::string>(&keys)) return std::move(*message);
    const auto& spec = *std::get<const Json::object_t*>(keys);
    Template templ;

    auto agent_kind = read_agent_kind(spec);
    if (auto* message = std::get_if<std::string>(&agent_kind)) return std::move(*message);
    templ.agent_kind = std::get<AgentKind>(agent_kind);

    // An absent useTag stays an empty optional, which differs from an empty text: write_template
    // writes the latter back and omits the former.
    if (const Json* use_tag = raw_table_member(spec, "useTag")) {
        if (!use_tag->is_string()) return std::string("useTag must be a string");
        templ.use_tag = use_tag->get<std::string>();
    }
    if (const Json* params = raw_table_member(spec, "params"))
        if (auto failed = read_piece<json::MapOf<json::Nested<Param>>>(*params, templ.params, "params"))
            return std::move(*failed);
    if (const Json* alerts = raw_table_member(spec, "alerts"))
        if (auto failed = read_piece<json::MapOf<json::Nested<Alert>>>(*alerts, templ.alerts, "alerts"))
            return std::move(*failed);

    // Read after params and alerts, so when both a parameter and usableBy are wrong, the message
    // is about the parameter.
    auto usable_by = read_usable_by(spec);
    if (auto* message = std::get_if<std::string>(&usable_by)) return std::move(*message);
    templ.usable_by = std::move(std::get<UsableBy>(usable_by));

    auto instances = read_template_instances(raw_table_member(spec, "instances"));
    if (auto* message = std::get_if<std::string>(&instances)) return std::move(*message);
    templ.instances = std::move(std::get<TemplateInstances>(instances));
    return templ;
}

// Writes precedence, agentKind and selector unconditionally, because read_layer refuses a layer
// without them. The rest appears only when filled, so a document with routes = [] comes back
// without routes.
Json write_layer(const Layer& layer) {
    Json spec = Json::object();
    spec["precedence"] = layer.precedence;
    spec["agentKind"] = agent_kind_to_value(layer.agent_kind);
    if (layer.agent_versions) spec["agentVersions"] = layer.agent_versions->text;
    if (!layer.routes.empty()) spec["routes"] = texts_value(layer.routes);
    spec["selector"] = layer.selector.to_value();
    if (!layer.tags.empty()) spec["tags"] = text_map_value(layer.tags);
    if (!layer.tags_from_labels.empty()) spec["tagsFromLabels"] = text_map_value(layer.tags_from_labels);
    if (layer.upgrade_to) spec["upgradeTo"] = *layer.upgrade_to;
    // Names the fields of UseDefaults one by one. A further field has to join this condition, or
    // it is lost whenever the other two are empty.
    if (!layer.use_defaults.tags.empty() || !layer.use_defaults.alert_labels.empty())
        spec["useDefaults"] = json::record_to_value(layer.use_defaults, UseDefaults::desc());
    if (!layer.uses.empty()) spec["uses"] = records_value(layer.uses);
    if (!layer.instances.empty()) spec["instances"] = write_instances(layer.instances);
    return spec;
}

Json write_route(const Route& route) {
    Json spec = Json::object();
    spec["agentKind"] = agent_kind_to_value(route.agent_kind);
    write_usable_by(route.usable_by, spec);
    // read_route refuses a route without an output table, so a value that is not an object, such
    // as the null of a default Json, is written as {}.
    spec["output"] = route.output.is_object() ? route.output : Json::object();
    return spec;
}

Json write_template(const Template& templ) {
    Json spec = Json::object();
    spec["agentKind"] = agent_kind_to_value(templ.agent_kind);
    write_usable_by(templ.usable_by, spec);
    if (templ.use_tag) spec["useTag"] = *templ.use_tag;
    // params and alerts are written through each record's own desc(). A key added to this function
    // must also enter the list in read_template, or the output is refused as having an unknown
    // field.
    if (!templ.params.empty()) spec["params"] = records_value(templ.params);
    if (!templ.instances.empty()) spec["instances"] = write_instances(templ.instances);
    if (!templ.alerts.empty()) spec["alerts"] = records_value(templ.alerts);
    return spec;
}

}  // namespace mendrel::documents::kinds
