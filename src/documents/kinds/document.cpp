/*
 * Reads a whole document from its JSON tree and writes it back. Reading checks the envelope in a
 * fixed order: table, unknown keys, apiVersion, kind, metadata, spec, and stops at the first
 * failure with a one-line message. Metadata has to come before spec, because the name in it
 * selects the record of a Settings document. Body readers report errors in different forms, and
 * read_document_body brings them all down to a string.
 */
#include "documents/kinds/document.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/quote.hpp"

namespace mendrel::documents::kinds {

using json::Json;

namespace {

// Has to accept each key that write_document_value puts out, or a written document could not be
// read again.
bool is_envelope_key(std::string_view key) {
    return key == "apiVersion" || key == "kind" || key == "metadata" || key == "spec";
}

// Returns a pointer into the table, valid while the table is unchanged, or null when the key is
// absent. A key that is present with a JSON null still gives a non-null pointer.
const Json* member(const Json::object_t& table, const char* key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

// Moves a Layer, Route or Template into the wider DocumentBody, or hands its message on unchanged.
template <class T>
std::variant<DocumentBody, std::string> raw_body(std::variant<T, std::string>&& read) {
    if (auto* message = std::get_if<std::string>(&read)) return std::move(*message);
    return DocumentBody(std::move(std::get<T>(read)));
}

// One overload for each alternative of DocumentBody; an alternative added without one makes the
// std::visit in write_document_body fail to compile.
struct BodyWriter {
    Json operator()(const TypedBody& body) const { return typed_body_to_value(body); }
    Json operator()(const SettingsBody& body) const { return settings_body_to_value(body); }
    Json operator()(const Layer& body) const { return write_layer(body); }
    Json operator()(const Route& body) const { return write_route(body); }
    Json operator()(const Template& body) const { return write_template(body); }
};

}  // namespace

std::variant<DocumentBody, std::string> read_document_body(ObjectKind kind, std::string_view name,
                                                           const Json& spec) {
    switch (kind) {
        case ObjectKind::Layer: return raw_body(read_layer(spec));
        case ObjectKind::Route: return raw_body(read_route(spec));
        case ObjectKind::Template: return raw_body(read_template(spec));
        case ObjectKind::Settings: {
            // The by-value parameter copies spec here, which leaves the caller's tree as it was.
            auto read = read_settings_body(name, spec);
            // The outer optional is tested first, since there is no inner result to look at when
            // the name is unknown.
            if (!read)
                return fmt::format("unknown Settings object {}; expected one of {}", quote_text(name),
                                   fmt::join(settings_names(), ", "));
            if (auto* e = std::get_if<DocumentReadError>(&*read)) return e->text();
            return DocumentBody(std::move(std::get<SettingsBody>(*read)));
        }
        // Takes the typed kinds. A new kind without a typed body needs its own case above,
        // otherwise it ends in the exception thrown by read_typed_body instead of a message.
        default: {
            auto read = read_typed_body(kind, spec);
            if (auto* e = std::get_if<DocumentReadError>(&read)) return e->text();
            return DocumentBody(std::move(std::get<TypedBody>(read)));
        }
    }
}

std::variant<Document, std::string> read_document_value(const Json& value) {
    if (!value.is_object()) return std::string("document must be a table");
    const auto& table = value.get_ref<const Json::object_t&>();
    // Runs before the checks for required keys, so a misspelt "metdata" is reported as an unknown
    // key and not as missing metadata.
    for (const auto& [key, _] : table)
        if (!is_envelope_key(key)) return fmt::format("unknown top-level key {}", quote_text(key));

    const Json* api_version = member(table, "apiVersion");
    // A value of the wrong type counts as missing: apiVersion = 1 gives "missing apiVersion", not
    // a type error.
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

    const Json* spec = member(table, "spec");
    // An absent spec is read as an empty table, so a record with required fields reports the first
    // problem itself. The name is passed as a view into metadata, which is why metadata is moved
    // out only after this call.
    auto body = read_document_body(std::get<ObjectKind>(kind), std::get<Metadata>(metadata).name,
                                   spec ? *spec : Json::object());
    if (auto* message = std::get_if<std::string>(&body)) return "spec: " + *message;

    return Document{std::get<ObjectKind>(kind), std::move(std::get<Metadata>(metadata)),
                        std::move(std::get<DocumentBody>(body))};
}

Json write_document_body(const DocumentBody& body) { return std::visit(BodyWriter{}, body); }

Json write_document_value(const Document& document) {
    Json out = Json::object();
    out["apiVersion"] = "v1";
    out["kind"] = std::string(object_kind_name(document.kind));
    out["metadata"] = to_value(document.metadata);
    // Written even when the body comes out as an empty table, although a reader would accept the
    // key being absent.
    out["spec"] = write_document_body(document.body);
    return out;
}

}  // namespace mendrel::documents::kinds
