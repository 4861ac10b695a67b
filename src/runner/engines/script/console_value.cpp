/*
 * Turns DevTools remote objects, their previews and console call types, all read from JSON, into
 * short display text. A remote object falls back step by step from its value to its preview to its
 * type word. Map entries hold previews of their own, so render_preview and render_preview_entry
 * call each other, while a property's value is a flat text and never recurses. No state is kept
 * between calls.
 */
#include "runner/engines/script/console_value.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "runner/engines/cdp/remote_object.hpp"
#include "runner/vocabulary/api_text/snapshot_text.hpp"

namespace mendrel::runner {

namespace {

bool is(const std::string* t, std::string_view word) { return t && *t == word; }

std::string string_literal(std::string_view t) {
    std::string out;
    json::write_string(out, t);
    return out;
}

// An empty name passes too, since no character speaks against it.
bool all_digits(const std::string& name) {
    for (char c : name)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string render_remote_object(const json::Json& object) {
    if (const json::Json* value = json::member(object, "value")) {
        // A string comes back raw here, while strings inside a preview are quoted.
        if (value->is_string()) return value->get<std::string>();
        // A JSON null does not end the search: the type and subtype below still decide the text.
        if (!value->is_null()) return json::write(*value);
    }
    const std::string* type = json::string_member(object, "type");
    const std::string* subtype = json::string_member(object, "subtype");
    // Only plain objects and the listed collections use their preview. Other subtypes, such as a
    // date or an error, go on to the description.
    if (is(type, "object") && json::member(object, "preview") &&
        (!subtype || *subtype == "map" || *subtype == "set" || *subtype == "weakmap" || *subtype == "weakset" ||
         *subtype == "array" || *subtype == "typedarray"))
        return render_preview(*json::member(object, "preview"));
    // JSON has no form for numbers such as NaN or Infinity, so the protocol sends them as text in
    // this member.
    if (const std::string* unserializable = json::string_member(object, "unserializableValue")) return *unserializable;
    if (auto description = remote_object_description(object)) return *description;
    if (!type) return "undefined";
    if (*type == "object" && is(subtype, "null")) return "null";
    return *type;
}

std::string render_preview(const json::Json& preview) {
    const std::string* type = json::string_member(preview, "type");
    const std::string* subtype = json::string_member(preview, "subtype");
    bool array_like = is(subtype, "array") || is(subtype, "typedarray");

    std::string joined;
    bool first = true;
    auto item = [&](const std::string& s) {
        if (!first) joined += ", ";
        first = false;
        joined += s;
    };
    // Entries win over properties: a map that carries both lists its entries alone.
    if (const json::Json* entries = json::member(preview, "entries"); entries && entries->is_array()) {
        for (const auto& entry : *entries) item(render_preview_entry(entry));
    } else if (const json::Json* properties = json::member(preview, "properties"); properties && properties->is_array()) {
        for (const auto& property : *properties) {
            std::string name = json::text_member(property, "name");
            // Indexed elements go without their name, other properties keep it: elements 1 and 2
            // plus a property x of 3 give "[1, 2, x: 3]".
            if (array_like && all_digits(name))
                item(render_property_value(property));
            else
                item(fmt::format("{}: {}", name, render_property_value(property)));
        }
    }
    // The ellipsis is one more item, so it gets its comma: "{a: 1, …}".
    if (json::true_member(preview, "overflow"))
        item("\u2026");

    std::string description = json::text_member(preview, "description");
    if (is(type, "object")) {
        if (!subtype) {
            // The bare class name "Object" tells nothing and is dropped: "{x: 1}", but "Point {x:
            // 1}".
            if (!description.empty() && description != "Object") return fmt::format("{} {{{}}}", description, joined);
            return fmt::format("{{{}}}", joined);
        }
        if (*subtype == "map" || *subtype == "set" || *subtype == "weakmap" || *subtype == "weakset")
            return fmt::format("{} {{{}}}", description, joined);
        if (array_like) return fmt::format("[{}]", joined);
        // For any other object subtype the gathered items are discarded and the description stands
        // alone.
        return description;
    }
    if (is(type, "string")) return string_literal(description);
    return description;
}

std::string render_preview_entry(const json::Json& entry) {
    const json::Json* key = json::member(entry, "key");
    const json::Json* value = json::member(entry, "value");
    // A set's entries have no key. With neither key nor value the text is empty, yet the caller
    // still joins it as an item.
    if (key && value) return render_preview(*key) + " => " + render_preview(*value);
    if (value) return render_preview(*value);
    return "";
}

std::string render_property_value(const json::Json& property) {
    const std::string* type = json::string_member(property, "type");
    const std::string* subtype = json::string_member(property, "subtype");
    const std::string* value = json::string_member(property, "value");
    if (type) {
        // A string without a value shows as a quoted empty string, so it still reads as a string.
        if (*type == "string") return string_literal(value ? *value : std::string());
        if (*type == "function") return "\u0192";
        // Only an object described as plain "Object" becomes the placeholder; a class instance
        // falls through to its value below.
        if (*type == "object" && !subtype && is(value, "Object")) return "{\u2026}";
        if (*type == "object" && is(subtype, "null")) return "null";
        if (*type == "object" && is(subtype, "array")) return value ? *value : std::string("[\u2026]");
    }
    if (value) return *value;
    if (type) return *type;
    return "";
}

// Kinds not named here, "log" among them, all become "log".
std::string console_level(const std::string& kind) {
    if (kind == "warn" || kind == "warning") return "warning";
    if (kind == "info") return "info";
    if (kind == "error" || kind == "assert") return "error";
    if (kind == "debug" || kind == "trace" || kind == "verbose") return "debug";
    return "log";
}

std::string render_pages_list(const json::Json& input) {
    const json::Json* pages = json::member(input, "pages");
    if (!pages || !pages->is_array()) return "";
    // Without a current page no line is marked; a page without an index counts as index 0.
    std::optional<uint64_t> current = json::uint64_member(input, "page");
    std::string out;
    for (const auto& page : *pages) {
        uint64_t index = json::uint64_member(page, "index").value_or(0);
        const char* mark = current && *current == index ? "*" : " ";
        out += fmt::format("{} page {} {} {}\n", mark, index, snapshot_quote(json::text_member(page, "title")),
                           json::text_member(page, "url"));
    }
    return out;
}

}  // namespace mendrel::runner
