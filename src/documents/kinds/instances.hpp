#pragma once
// The `instances` tables of layer and template documents: one named
// configuration instance per entry, with its options, whether it is to be
// present, the option paths merged by appending, and free `raw` and `notes`
// texts; a template instance may also repeat itself for each value of a
// parameter or a tag (`forEach`).

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "documents/kinds/suite_documents.hpp"

namespace mendrel::documents::kinds {

// A key of an instance's `merge` table split into its segments.
using OptionPath = std::vector<std::string>;

enum class Ensure { present, absent };

struct LayerInstance {
    Ensure ensure = Ensure::present;
    json::Json options = json::Json::object();  // copied whole from the document
    std::set<OptionPath> merge;                 // each path takes the directive "append"
    std::optional<std::string> raw;
    std::optional<std::string> notes;
    friend bool operator==(const LayerInstance&, const LayerInstance&) = default;
};

// A template instance has no `ensure` (always present) and no `merge`.
struct TemplateInstance : LayerInstance {
    std::optional<ForEach> for_each;
    friend bool operator==(const TemplateInstance&, const TemplateInstance&) = default;
};

using LayerInstances = std::map<std::string, LayerInstance>;
using TemplateInstances = std::map<std::string, TemplateInstance>;

// The instances of a layer from the value of its `instances` key (null when
// the key is absent). The first failure is the only message.
std::variant<LayerInstances, std::string> read_layer_instances(const json::Json* value);
// The same for a template; every failure of the template's own checks
// (shape, `forEach`, no `ensure` or `merge`) comes before those of the layer
// checks.
std::variant<TemplateInstances, std::string> read_template_instances(const json::Json* value);

// The message for instance `name` whose keys were refused with `message`,
// with a hint when the name looks like a dotted TOML key split into tables.
std::string instance_key_error(std::string_view name, const json::Json& value, std::string_view message);

// The instances written back as a table, one entry per instance.
json::Json write_instances(const LayerInstances& instances);
json::Json write_instances(const TemplateInstances& instances);

}  // namespace mendrel::documents::kinds
