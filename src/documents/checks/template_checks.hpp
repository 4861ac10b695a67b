#pragma once
// Template documents and their uses in layers: the rules of a template's
// parameters, instances, references, tags and alerts, and of the `uses` and
// `useDefaults` of a layer. Every check appends its findings to the caller's
// list and goes on; nothing fails and nothing is changed.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "documents/kinds/enums.hpp"
#include "documents/kinds/raw_documents.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// The rules of a Template document's body, alerts last.
void check_template(const std::string& path, const kinds::Template& templ, DocumentIssues& issues);

// The rules of a template's `alerts` (the last step of check_template).
void check_template_alerts(const std::string& path, const kinds::Template& templ, DocumentIssues& issues);

// A tag key or alert label key: [A-Za-z_][A-Za-z0-9_]*, not beginning
// with "__".
bool is_tag_key(std::string_view key);

// "cpuLimit" -> "cpu_limit": every ASCII capital but a first character gets
// a "_" before it and is lowered; nothing else changes.
std::string to_snake_case(std::string_view text);

// The small tables that stand for a value in a template instance's settings.
struct ParamRef {  // { param = "name", format = "..." }
    std::string param;
    std::optional<std::string> format;
    friend bool operator==(const ParamRef&, const ParamRef&) = default;
};
struct EachRef {  // { each = true, format = "..." }: the current forEach element
    std::optional<std::string> format;
    friend bool operator==(const EachRef&, const EachRef&) = default;
};
struct ComponentRef {  // { component = "instance name" }
    std::string name;
    friend bool operator==(const ComponentRef&, const ComponentRef&) = default;
};
struct TagKeysRef {  // { tagKeys = [...] }
    json::Json list;
    friend bool operator==(const TagKeysRef&, const TagKeysRef&) = default;
};
using TemplateReference = std::variant<ParamRef, EachRef, ComponentRef, TagKeysRef>;

// The reference a value is written as, or nothing for an ordinary value.
std::optional<TemplateReference> classify_reference(const json::Json& value);

// What one walk over an instance's settings knows, and the messages it
// collects.
struct ReferenceWalk {
    const kinds::Template& templ;
    std::string_view instance_name;
    const kinds::TemplateInstance& instance;
    std::vector<std::string>& messages;
};

// Walks `value` depth first (lists in order, tables in key order) and adds
// one message per broken reference; nothing inside a reference is walked.
void check_references(const json::Json& value, const ReferenceWalk& walk);

// The rules of a Layer's `useDefaults` and `uses`.
void check_layer_uses(const std::string& path, const kinds::Layer& layer, DocumentIssues& issues);

// The rules of one pair of tag and alert-label maps, every finding with
// `field` as its field path.
void check_use_tags(kinds::AgentKind kind, const std::string& path, const std::string& field,
                    const std::map<std::string, std::string>& tags,
                    const std::map<std::string, std::string>& alert_labels, DocumentIssues& issues);

}  // namespace mendrel::documents
