/*
 * Converts json values into the shared value types and writes them back; the rule structs of
 * frame.hpp call these functions as their apply and to_value. A value of the wrong shape is
 * refused by throwing, whereas a text that is no duration is kept without a length, and a bad
 * label key comes back as a message.
 */
#include "documents/kinds/frame.hpp"

#include "core/duration.hpp"
#include "core/quote.hpp"

namespace mendrel::documents::kinds {

using namespace json;

std::string DocumentReadError::text() const {
    // An empty path means the value the read began on failed itself; the message then stands
    // without a leading ": ".
    if (path.empty()) return message;
    return path.text() + ": " + message;
}

DurationText DurationText::of(std::string text) {
    // Has to come before the next line, which moves the text away.
    auto read = read_duration(text);
    DurationText out{std::move(text), std::nullopt};
    if (read) out.length = read->to_chrono();
    return out;
}

ParamString deserialize_param_string(const Json& value) {
    if (value.is_string()) return ParamString::text(value.get<std::string>());
    if (value.is_object()) {
        bool known = true;
        // One extra key refuses the whole table: { param = "p", fmt = "x" } reaches the throw
        // below.
        for (auto it = value.begin(); it != value.end(); ++it)
            if (it.key() != "param" && it.key() != "format") known = false;
        auto param = value.find("param");
        auto format = value.find("format");
        if (known && param != value.end() && param->is_string() && (format == value.end() || format->is_string())) {
            ParamString out;
            out.param = param->get<std::string>();
            if (format != value.end()) out.format = format->get<std::string>();
            return out;
        }
    }
    throw custom("expected a string or { param = \"<name>\", format = \"\u2026{}\u2026\" }");
}

Json param_string_to_value(const ParamString& value) {
    // The parameter form wins: once param is set, literal is not written.
    if (!value.param) return Json(value.literal);
    Json out = Json::object();
    out["param"] = *value.param;
    if (value.format) out["format"] = *value.format;
    return out;
}

const RecordDesc<SecretRef>& SecretRef::desc() {
    static const RecordDesc<SecretRef> d{
        "SecretRef", {field<&SecretRef::secret_ref, Str>("secretRef", Presence::required)}, Unknown::refuse};
    return d;
}

SecretValue deserialize_test_secret(Json&& value) {
    // Exactly one member, so begin() is the whole content and giving both keys is refused.
    if (value.is_object() && value.size() == 1) {
        auto& [key, member] = *value.get_ref<Json::object_t&>().begin();
        if (key == "secretRef" && member.is_string())
            return {SecretValue::Kind::Ref, std::move(member.get_ref<std::string&>())};
        // { required = false } is refused too; only true has a meaning.
        if (key == "required" && member.is_boolean() && member.get<bool>()) return {SecretValue::Kind::Required, {}};
    }
    throw custom("a secret is { secretRef = \"<Secret>\" } or { required = true }");
}

Json test_secret_to_value(const SecretValue& value) {
    Json out = Json::object();
    if (value.kind == SecretValue::Kind::Ref) out["secretRef"] = value.secret_ref;
    else out["required"] = true;
    return out;
}

FileValue deserialize_test_file(Json&& value) { return read_file_content(std::move(value)); }

Json test_file_to_value(const FileValue& value) { return file_content_to_json(value); }

EvidenceMode deserialize_evidence_mode(Json&& value) { return evidence_mode_from_value(std::move(value)); }

// An empty result means the key is accepted.
std::optional<std::string> check_label_key(std::string_view key) {
    if (is_label_key(key)) return std::nullopt;
    return "invalid label key " + quote_text(key);
}

}  // namespace mendrel::documents::kinds
