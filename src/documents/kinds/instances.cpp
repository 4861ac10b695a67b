/*
 * Turns an `instances` table into a map of typed instances and back into JSON. Both readers end in
 * read_layer_entries: the layer reader hands its table straight over, while the template reader
 * first takes out `forEach`, refuses the keys templates do not accept, and joins the parts again
 * by name. Failures travel as the string alternative of the returned variant, and the first one
 * ends the read. The writers leave out values that equal the defaults, so a table that was read
 * and written again may be shorter than its source.
 */
#include "documents/kinds/instances.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/types.hpp"
#include "documents/kinds/frame.hpp"
#include "documents/kinds/raw.hpp"

namespace mendrel::documents::kinds {

using json::Json;

namespace {

// The hint in instance_key_error uses this list to tell instance keys from pieces of a split name.
// The same five keys are spelled out again in read_layer_instance, so a new key has to be added in
// both places.
constexpr std::array<std::string_view, 5> kInstanceKeys = {"ensure", "options", "merge", "raw", "notes"};

bool is_instance_key(std::string_view key) {
    return std::find(kInstanceKeys.begin(), kInstanceKeys.end(), key) != kInstanceKeys.end();
}

// The result points into `table` and lives no longer than it does. Null means the key is absent; a
// key holding a JSON null still gives a pointer, so it fails the later type check instead of
// counting as absent.
const Json* table_member(const Json::object_t& table, const char* key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

std::variant<LayerInstance, std::string> read_layer_instance(const std::string& name, const Json& value) {
    auto keys = check_table_keys(value, {"ensure", "options", "merge", "raw", "notes"});
    // An unknown key is often the second half of a dotted name, so the refusal goes through the
    // function that can suggest the quoted form.
    if (auto* message = std::get_if<std::string>(&keys)) return instance_key_error(name, value, *message);
    const auto& table = *std::get<const Json::object_t*>(keys);
    const std::string quoted = quote_text(name);
    LayerInstance instance;

    if (const Json* ensure = table_member(table, "ensure")) {
        if (*ensure == Json("present"))
            instance.ensure = Ensure::present;
        else if (*ensure == Json("absent"))
            instance.ensure = Ensure::absent;
        else
            return fmt::format("instances.{}.ensure must be \"present\" or \"absent\"", quoted);
    }
    if (const Json* options = table_member(table, "options")) {
        if (!options->is_object()) return fmt::format("instances.{}.options must be a table", quoted);
        instance.options = *options;
    }
    if (const Json* merge = table_member(table, "merge")) {
        if (!merge->is_object()) return fmt::format("instances.{}.merge must be a table", quoted);
        for (const auto& [key, directive] : merge->get_ref<const Json::object_t&>()) {
            if (directive != Json("append"))
                return fmt::format("instances.{}.merge.{}: the only directive is append", quoted, quote_text(key));
            // parse_key_path reports a bad key by throwing, while this reader reports by return
            // value, so the Error becomes a message here. Keys that parse to the same path leave a
            // single entry in the set.
            try {
                instance.merge.insert(parse_key_path(key));
            } catch (const Error& e) {
                return fmt::format("instances.{}.merge: {}", quoted, e.root());
            }
        }
    }
    // An absent text leaves its optional empty, whereas an empty string sets it and is written
    // back as one.
    for (const char* key : {"raw", "notes"}) {
        const Json* text = table_member(table, key);
        if (!text) continue;
        if (!text->is_string()) return fmt::format("instances.{}.{} must be a string", quoted, key);
        (std::string_view(key) == "raw" ? instance.raw : instance.notes) = text->get<std::string>();
    }
    return instance;
}

// The entries of an instances table, each read as a layer instance.
std::variant<LayerInstances, std::string> read_layer_entries(const Json::object_t& table) {
    LayerInstances instances;
    for (const auto& [name, value] : table) {
        auto instance = read_layer_instance(name, value);
        if (auto* message = std::get_if<std::string>(&instance)) return std::move(*message);
        instances.emplace(name, std::move(std::get<LayerInstance>(instance)));
    }
    return instances;
}

Json write_instance(const LayerInstance& instance) {
    Json out = Json::object();
    // Only `absent` is written, because a missing `ensure` reads back as `present`.
    if (instance.ensure == Ensure::absent) out["ensure"] = "absent";
    if (instance.options.is_object() && !instance.options.empty()) out["options"] = instance.options;
    if (!instance.merge.empty()) {
        Json merge = Json::object();
        for (const auto& path : instance.merge) merge[render_key_path(path)] = "append";
        out["merge"] = std::move(merge);
    }
    if (instance.raw) out["raw"] = *instance.raw;
    if (instance.notes) out["notes"] = *instance.notes;
    return out;
}

}  // namespace

// The hint assumes that an unquoted dotted header became nested tables. With
// [spec.instances.cpu.eu.options] the name is `cpu` and its first key is `eu`, whose table holds
// `options`; that is an instance key, so the suggestion stays `cpu.eu`. With
// [spec.instances.cpu.eu.west.options] the inner key `west` is not one, so it is appended:
// `cpu.eu.west`. At most one such key is added, and a name that already has a dot gets the plain
// message.
std::string instance_key_error(std::string_view name, const Json& value, std::string_view message) {
    if (value.is_object() && !value.empty() && name.find('.') == std::string_view::npos) {
        const auto& [first_key, first_value] = *value.get_ref<const Json::object_t&>().begin();
        if (first_value.is_object()) {
            std::string suggested = fmt::format("{}.{}", name, first_key);
            for (const auto& [key, _] : first_value.get_ref<const Json::object_t&>()) {
                if (!is_instance_key(key)) {
                    suggested += "." + key;
                    break;
                }
            }
            return fmt::format("instances.{}: {}; instance keys are one quoted key: [spec.instances.\"{}\"]",
                               quote_text(name), message, suggested);
        }
    }
    return fmt::format("instances.{}: {}", quote_text(name), message);
}

std::variant<LayerInstances, std::string> read_layer_instances(const Json* value) {
    if (!value) return LayerInstances{};
    if (!value->is_object()) return std::string("instances must be a table");
    return read_layer_entries(value->get_ref<const Json::object_t&>());
}

std::variant<TemplateInstances, std::string> read_template_instances(const Json* value) {
    if (!value) return TemplateInstances{};
    if (!value->is_object()) return std::string("instances must be a table");

    // Holds the entries without `forEach`, which the key check in read_layer_instance would
    // refuse.
    Json::object_t kept;
    std::map<std::string, ForEach> for_each;
    for (const auto& [name, instance] : value->get_ref<const Json::object_t&>()) {
        const std::string quoted = quote_text(name);
        if (!instance.is_object()) return fmt::format("instances.{} must be a table", quoted);
        Json::object_t copy = instance.get_ref<const Json::object_t&>();
        if (auto it = copy.find("forEach"); it != copy.end()) {
            auto read = read_typed_part<json::Nested<ForEach>>(it->second);
            if (auto* line = std::get_if<std::string>(&read))
                return fmt::format("instances.{}.forEach: {}", quoted, *line);
            for_each.emplace(name, std::move(std::get<ForEach>(read)));
            // Erasing invalidates `it`, so this follows the last use of its value.
            copy.erase(it);
        }
        // The layer reader would accept these two keys, so they have to be caught before it runs.
        // Since this loop covers the whole table first, `ensure` in entry `b` is reported ahead of
        // a malformed `options` in entry `a`.
        for (const char* refused : {"ensure", "merge"})
            if (copy.contains(refused))
                return fmt::format("instances.{}: template instances take no {}", quoted, refused);
        kept.emplace(name, Json(std::move(copy)));
    }

    auto layered = read_layer_entries(kept);
    if (auto* message = std::get_if<std::string>(&layered)) return std::move(*message);
    TemplateInstances instances;
    for (auto& [name, instance] : std::get<LayerInstances>(layered)) {
        TemplateInstance joined;
        // Assigns just the base part; `for_each` stays empty unless the lookup by name finds one.
        static_cast<LayerInstance&>(joined) = std::move(instance);
        if (auto it = for_each.find(name); it != for_each.end()) joined.for_each = std::move(it->second);
        instances.emplace(name, std::move(joined));
    }
    return instances;
}

Json write_instances(const LayerInstances& instances) {
    Json out = Json::object();
    for (const auto& [name, instance] : instances) out[name] = write_instance(instance);
    return out;
}

Json write_instances(const TemplateInstances& instances) {
    Json out = Json::object();
    for (const auto& [name, instance] : instances) {
        // The template instance binds as its LayerInstance base, so `forEach` has to be added
        // afterwards.
        Json written = write_instance(instance);
        if (instance.for_each) written["forEach"] = json::record_to_value(*instance.for_each, ForEach::desc());
        out[name] = std::move(written);
    }
    return out;
}

}  // namespace mendrel::documents::kinds
