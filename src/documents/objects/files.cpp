/*
 * Converts evidence words, file contents, desktop settings and file references between JSON and
 * their C++ forms. The value functions hold the actual rules; EvidenceRule and FileContentRule in
 * the header wrap them so that record tables apply the same ones. Input that breaks a rule ends in
 * an exception made by json::custom.
 */
#include "documents/objects/files.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"

namespace mendrel::documents {

using json::Json;

// The comparison is exact, so "Trace" or "off " with a trailing space throws.
EvidenceMode match_evidence_mode(std::string_view text) {
    if (text == "off") return EvidenceMode::off;
    if (text == "failure") return EvidenceMode::failure;
    if (text == "trace") return EvidenceMode::trace;
    if (text == "always") return EvidenceMode::always;
    throw json::custom(fmt::format("evidence {} is not \"off\", \"failure\", \"trace\" or \"always\"", quote_text(text)));
}

std::string_view evidence_mode_word(EvidenceMode mode) {
    switch (mode) {
        case EvidenceMode::off: return "off";
        case EvidenceMode::failure: return "failure";
        case EvidenceMode::trace: return "trace";
        case EvidenceMode::always: return "always";
    }
    // Reached only by a value outside the four enumerators; it gives the same word as the default
    // mode of a delivered test.
    return "failure";
}

EvidenceMode evidence_mode_from_value(Json&& value) {
    // The type is tested first because get_ref below needs a string.
    if (!value.is_string()) throw json::custom("evidence is \"off\", \"failure\", \"trace\" or \"always\"");
    return match_evidence_mode(value.get_ref<const std::string&>());
}

FileContent read_file_content(Json&& value) {
    // The size test makes begin() valid and also refuses an object carrying both "text" and
    // "base64".
    if (value.is_object() && value.size() == 1) {
        auto& [key, member] = *value.get_ref<Json::object_t&>().begin();
        // A non-string member falls through to the same error as a wrong key or a wrong size.
        if (member.is_string()) {
            if (key == "text") return {FileContent::Kind::Text, std::move(member.get_ref<std::string&>())};
            if (key == "base64") return {FileContent::Kind::Base64, std::move(member.get_ref<std::string&>())};
        }
    }
    throw json::custom("a file is { text = \"\u2026\" } or { base64 = \"\u2026\" }");
}

// Goes through the rule, whose apply calls the overload above, so text and value input accept the
// same shapes.
FileContent read_file_content(json::TextReader& reader) { return json::Whole<FileContentRule>::read(reader); }

Json file_content_to_json(const FileContent& file) {
    Json out = Json::object();
    // The content is copied unchanged; base64 is neither decoded nor checked here.
    out[file.kind == FileContent::Kind::Text ? "text" : "base64"] = file.content;
    return out;
}

// Only `app` is required; unknown members are marked as refused, as in the browser tables.
const json::RecordDesc<Desktop>& Desktop::desc() {
    using namespace json;
    static const RecordDesc<Desktop> d{
        "Desktop",
        {
            field<&Desktop::app, Str>("app", Presence::required),
            field<&Desktop::args, ListOf<Str>>("args", Presence::defaulted),
            field<&Desktop::allow_hosts, ListOf<Str>>("allowHosts", Presence::defaulted),
        },
        Unknown::refuse,
    };
    return d;
}

Desktop desktop_from_value(Json&& value) { return json::record_from_value(std::move(value), Desktop::desc()); }

// `sha256` is taken as plain text, with no check of its length or digits in this table.
const json::RecordDesc<FileRef>& FileRef::desc() {
    using namespace json;
    static const RecordDesc<FileRef> d{
        "FileRef",
        {
            field<&FileRef::size, U64>("size", Presence::required),
            field<&FileRef::sha256, Str>("sha256", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

std::vector<FileRef> read_file_refs(json::TextReader& reader) {
    return json::ListOf<json::Nested<FileRef>>::read(reader);
}

}  // namespace mendrel::documents
