/*
 * Turns the JSON descriptions of script values into console text. render_remote_object chooses
 * between a plain value, a preview and a description; render_preview joins a preview's entries or
 * properties, recursing through render_preview_entry for the keys and values of collections.
 * Separate helpers map console kinds to levels and format a list of pages. Nothing is kept between
 * calls, and absent or wrongly typed members lead to fallbacks instead of errors.
 */
#include "runner/script/console_value.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "runner/cdp/remote_object.hpp"
#include "runner/surface/snapshot_text.hpp"

namespace mendrel::runner {

namespace {

// Gives null both for a non-object and for an absent key, so callers can look up without checking
// first. The pointer leads into v and lasts only as long as v does.
const json::Json* member(const json::Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

const std::string* text(const json::Json& v, const char* key) {
    const json::Json* m = member(v, key);
    return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

std::string text_or_empty(const json::Json& v, const char* key) {
    const std::string* t = text(v, key);
    return t ? *t : std::string();
}

bool is(const std::string* t, std::string_view word) { return t && *t == word; }

std::string string_literal(std::string_view t) {
    std::string out;
    json::write_string(out, t);
    return out;
}

// An empty name passes too, so in an array an unnamed property shows its value alone.
bool all_digits(const std::string& name) {
    for (char c : name)
        if (c < '0' || c > '9') return false;
    return true;
}

// Fractions, negatives and non-numbers give nullopt; the sign is tested before the unsigned read,
// which would turn -1 into a huge number.
std::optional<uint64_t> non_negative_integer(const json::Json& v, const char* key) {
    const json::Json* m = member(v, key);
    if (!m || !m->is_number_integer()) return std::nullopt;
    if (!m->is_number_unsigned() && m->get<int64_t>() < 0) return std::nullopt;
    return m->get<uint64_t>();
}

}  // namespace

std::string render_remote_object(const json::Json& object) {
    if (const json::Json* value = member(object, "value")) {
        // A string at the top level is printed bare, while strings inside a preview are quoted and
        // escaped.
        if (value->is_string()) return value->get<std::string>();
        // A null value falls through, so that the type and subtype below decide the text.
        if (!value->is_null()) return json::write(*value);
    }
    const std::string* type = text(object, "type");
    const std::string* subtype = text(object, "subtype");
    // Other subtypes, such as date or error, skip the preview and go on to their description.
    if (is(type, "object") && member(object, "preview") &&
        (!subtype || *subtype == "map" || *subtype == "set" || *subtype == "weakmap" || *subtype == "weakset" ||
         *subtype == "array" || *subtype == "typedarray"))
        return render_preview(*member(object, "preview"));
    // Holds numbers JSON cannot express, such as NaN or -0.
    if (const std::string* unserializable = text(object, "unserializableValue")) return *unserializable;
    if (auto description = remote_object_description(object)) return *description;
    if (!type) return "undefined";
    if (*type == "object" && is(subtype, "null")) return "null";
    return *type;
}

std::string render_preview(const json::Json& preview) {
    const std::string* type = text(preview, "type");
    const std::string* subtype = text(preview, "subtype");
    bool array_like = is(subtype, "array") || is(subtype, "typedarray");

    std::string joined;
    bool first = true;
    auto item = [&](const std::string& s) {
        if (!first) joined += ", ";
        first = false;
        joined += s;
    };
    // Entries take precedence over properties: when a map or set has both, only its contents are
    // shown.
    if (const json::Json* entries = member(preview, "entries"); entries && entries->is_array()) {
        for (const auto& entry : *entries) item(render_preview_entry(entry));
    } else if (const json::Json* properties = member(preview, "properties"); properties && properties->is_array()) {
        for (const auto& property : *properties) {
            std::string name = text_or_empty(property, "name");
            // Array elements drop their index but extra properties keep their name: elements 7 and
            // 8 plus a numeric property k of 1 give [7, 8, k: 1].
            if (array_like && all_digits(name))
                item(render_property_value(property));
            else
                item(fmt::format("{}: {}", name, render_property_value(property)));
        }
    }
    // Added last, so a shortened preview reads like [1, 2, …].
    if (const json::Json* overflow = member(preview, "overflow"); overflow && overflow->is_boolean() && overflow->get<bool>())
        item("\u2026");

    std::string description = text_or_empty(preview, "description");
    if (is(type, "object")) {
        // A class name is kept and the plain "Object" is dropped: Point {x: 1}, but {x: 1}.
        if (!subtype) {
            if (!description.empty() && description != "Object") return fmt::format("{} {{{}}}", description, joined);
            return fmt::format("{{{}}}", joined);
        }
        // The description leads, as in Map(1) {"a" => 1}.
        if (*subtype == "map" || *subtype == "set" || *subtype == "weakmap" || *subtype == "weakset")
            return fmt::format("{} {{{}}}", description, joined);
        if (array_like) return fmt::format("[{}]", joined);
        return description;
    }
    if (is(type, "string")) return string_literal(description);
    return description;
}

std::string render_preview_entry(const json::Json& entry) {
    const json::Json* key = member(entry, "key");
    const json::Json* value = member(entry, "value");
    // A map's entry has a key and a value; a set's has a value only and is shown without the
    // arrow.
    if (key && value) return render_preview(*key) + " => " + render_preview(*value);
    if (value) return render_preview(*value);
    return "";
}

// Renders one level only: a nested plain object becomes {…} and a function becomes ƒ, with no
// recursion. A nested array shows the value text it came with, such as Array(3).
std::string render_property_value(const json::Json& property) {
    const std::string* type = text(property, "type");
    const std::string* subtype = text(property, "subtype");
    const std::string* value = text(property, "value");
    if (type) {
        // A string without a value becomes an empty quoted literal, so it still reads as a string.
        if (*type == "string") return string_literal(value ? *value : std::string());
        if (*type == "function") return "\u0192";
        if (*type == "object" && !subtype && is(value, "Object")) return "{\u2026}";
        if (*type == "object" && is(subtype, "null")) return "null";
        if (*type == "object" && is(subtype, "array")) return value ? *value : std::string("[\u2026]");
    }
    if (value) return *value;
    if (type) return *type;
    return "";
}

std::string console_level(const std::string& kind) {
    if (kind == "warn" || kind == "warning") return "warning";
    if (kind == "info") return "info";
    if (kind == "error" || kind == "assert") return "error";
    if (kind == "debug" || kind == "trace" || kind == "verbose") return "debug";
    // Kinds not listed above, such as "table", count as plain log output.
    return "log";
}

std::string render_pages_list(const json::Json& input) {
    const json::Json* pages = member(input, "pages");
    if (!pages || !pages->is_array()) return "";
    // Without a valid "page" no line gets the star.
    std::optional<uint64_t> current = non_negative_integer(input, "page");
    std::string out;
    for (const auto& page : *pages) {
        // A page lacking a valid index is listed as 0, and is starred when the current page is 0.
        uint64_t index = non_negative_integer(page, "index").value_or(0);
        const char* mark = current && *current == index ? "*" : " ";
        out += fmt::format("{} page {} {} {}\n", mark, index, snapshot_quote(text_or_empty(page, "title")),
                           text_or_empty(page, "url"));
    }
    return out;
}

}  // namespace mendrel::runner
