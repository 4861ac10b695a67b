/*
 * Turns a parsed value tree into a typed spec document, or into one message that says why it
 * can't. The envelope is checked first, then the kind and the metadata are read, and both decide
 * how the spec table is read. Each step hands back a variant whose string alternative is the
 * error, and the caller returns at once when it finds one, adding a prefix for the metadata and
 * spec parts.
 */
#include "spec/doc/document.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/quote.hpp"

namespace mendrel::spec::doc {

using json::Json;

namespace {

bool is_envelope_key(std::string_view key) {
    return key == "apiVersion" || key == "kind" || key == "metadata" || key == "spec";
}

// Looks a key up without inserting it. The pointer refers into the table and is good only as long
// as the table is.
const Json* member(const Json::object_t& table, const char* key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

}  // namespace

std::variant<DocumentBody, std::string> read_document_body(ObjectKind kind, std::string_view name,
                                                           const Json& spec) {
    switch (kind) {
        case ObjectKind::Layer:
        case ObjectKind::Route:
        // The table is copied without being looked into, so mistakes inside it are not reported at
        // this point.
        case ObjectKind::Template: return DocumentBody(RawBody{spec});
        case ObjectKind::Settings: {
            auto read = read_settings_body(name, spec);
            // Two layers to unwrap: an empty optional means no settings record has this name, and
            // only a filled one holds either an error or a body.
            if (!read)
                return fmt::format("unknown Settings object {}; expected one of {}", quote_text(name),
                                   fmt::join(settings_names(), ", "));
            if (auto* e = std::get_if<SpecReadError>(&*read)) return e->text();
            return DocumentBody(std::move(std::get<SettingsBody>(*read)));
        }
        default: {
            auto read = read_spec_body(kind, spec);
            if (auto* e = std::get_if<SpecReadError>(&read)) return e->text();
            return DocumentBody(std::move(std::get<SpecBody>(read)));
        }
    }
}

std::variant<SpecDocument, std::string> read_spec_document(const Json& value) {
    if (!value.is_object()) return std::string("document must be a table");
    const auto& table = value.get_ref<const Json::object_t&>();
    // Unknown keys are reported before missing ones: a table with apiVersion and "extra" but no
    // kind is refused for "extra".
    for (const auto& [key, _] : table)
        if (!is_envelope_key(key)) return fmt::format("unknown top-level key {}", quote_text(key));

    const Json* api_version = member(table, "apiVersion");
    // A value of the wrong type counts as missing, so a numeric apiVersion gives this message and
    // not the "unsupported" one.
    if (!api_version || !api_version->is_string()) return std::string("missing apiVersion");
    if (const auto& text = api_version->get_ref<const std::string&>(); text != "v1")
        return fmt::format("unsupported apiVersion {}, expected {}", quote_text(text), quote_text("v1"));

    const Json* kind_value = member(table, "kind");
    if (!kind_value || !kind_value->is_string()) return std::string("missing kind");
    auto kind = parse_object_kind(kind_value->get_ref<const std::string&>());
    if (auto* message = std::get_if<std::string>(&kind)) return std::move(*message);

    const Json* metadata_value = member(table, "metadata");
    if (!metadata_value) return std::string("missing [metadata]");
    auto metadata = read_metadata(*metadata_value);
    if (auto* message = std::get_if<std::string>(&metadata)) return "metadata: " + *message;

    // A missing spec is read as an empty table, which leaves it to the body reader to accept that
    // or to name a required field. An explicit null is passed on as null.
    const Json* spec = member(table, "spec");
    auto body = read_document_body(std::get<ObjectKind>(kind), std::get<Metadata>(metadata).name,
                                   spec ? *spec : Json::object());
    if (auto* message = std::get_if<std::string>(&body)) return "spec: " + *message;

    // The metadata is moved only here, because the body reader above still needed its name.
    return SpecDocument{std::get<ObjectKind>(kind), std::move(std::get<Metadata>(metadata)),
                        std::move(std::get<DocumentBody>(body))};
}

}  // namespace mendrel::spec::doc
