#pragma once
// Layer, route and template documents: their `spec` tables are taken apart
// key by key in a fixed order, each piece checked with a message of its
// own, and written back field by field.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "documents/label_selector.hpp"
#include "documents/kinds/enums.hpp"
#include "documents/kinds/instances.hpp"
#include "documents/kinds/suite_documents.hpp"
#include "documents/kinds/param_values.hpp"

namespace mendrel::documents::kinds {

struct Layer {
    int64_t precedence = 0;
    AgentKind agent_kind = AgentKind::telegraf;
    std::optional<AgentVersions> agent_versions;  // the text as written and its parsed form
    std::vector<std::string> routes;
    LabelSelector selector;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> tags_from_labels;  // tag name to label key
    std::optional<std::string> upgrade_to;                // a version, as written; elastic-agent only
    UseDefaults use_defaults;
    std::map<std::string, Use> uses;
    LayerInstances instances;
    friend bool operator==(const Layer&, const Layer&) = default;
};

struct Route {
    AgentKind agent_kind = AgentKind::telegraf;
    UsableBy usable_by;
    json::Json output = json::Json::object();  // held exactly as read
    friend bool operator==(const Route&, const Route&) = default;
};

struct Template {
    AgentKind agent_kind = AgentKind::telegraf;
    UsableBy usable_by;
    std::optional<std::string> use_tag;
    std::map<std::string, Param> params;
    TemplateInstances instances;
    std::map<std::string, Alert> alerts;
    friend bool operator==(const Template&, const Template&) = default;
};

// Each reader takes the document's `spec` value; the first failure is the
// only message.
std::variant<Layer, std::string> read_layer(const json::Json& spec);
std::variant<Route, std::string> read_route(const json::Json& spec);
std::variant<Template, std::string> read_template(const json::Json& spec);

// The `usableBy` of a route or template `spec` table.
std::variant<UsableBy, std::string> read_usable_by(const json::Json::object_t& spec);

// The `spec` tables written back.
json::Json write_layer(const Layer& layer);
json::Json write_route(const Route& route);
json::Json write_template(const Template& templ);

}  // namespace mendrel::documents::kinds
