#pragma once
// The frame every spec document record is read through: a value of the tree
// (documents/parse) goes through a record's field table on core/record.hpp, and a
// failure comes back as one message with the path of the failing value. The
// shared value rules of spec records live here too: parameter strings, label
// selectors, secret references, test secrets and files, the evidence word.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/record.hpp"
#include "documents/label_selector.hpp"
#include "documents/objects/files.hpp"

namespace mendrel::documents::kinds {

// The failure of one typed read: its message and the path of the failing
// value below the value the read began on.
struct DocumentReadError {
    std::string message;
    json::FieldPath path;

    // The message alone when the path is empty, else "path: message".
    std::string text() const;
    friend bool operator==(const DocumentReadError&, const DocumentReadError&) = default;
};

template <class T>
using ReadResult = std::variant<T, DocumentReadError>;

// Reads `value` through rule R (json::Nested<Record>, json::MapOf<...>, ...).
template <class R>
ReadResult<typename R::value_type> read_typed(json::Json value) {
    try {
        return json::read_with_path<R>(std::move(value));
    } catch (const json::PathError& e) {
        return DocumentReadError{e.message(), e.path()};
    }
}

// A typed part of a raw document: a copy of `value` read through rule R; a
// failure is its text (DocumentReadError::text). The caller's value stays as it is.
template <class R>
std::variant<typename R::value_type, std::string> read_typed_part(const json::Json& value) {
    auto read = read_typed<R>(json::Json(value));
    if (auto* e = std::get_if<DocumentReadError>(&read)) return e->text();
    return std::move(std::get<0>(read));
}

// A text written literally, or taken from a parameter and put into `format`
// at its first "{}".
struct ParamString {
    std::string literal;               // the literal form
    std::optional<std::string> param;  // the parameter form when set
    std::optional<std::string> format;

    bool is_param() const { return param.has_value(); }
    static ParamString text(std::string s) { return {std::move(s), std::nullopt, std::nullopt}; }
    friend bool operator==(const ParamString&, const ParamString&) = default;
};

// A string, or a table of `param` (a string) and an optional `format` (a
// string) and nothing else; any other value fails with
// "expected a string or { param = "<name>", format = "…{}…" }".
ParamString deserialize_param_string(const json::Json& value);
json::Json param_string_to_value(const ParamString& value);

struct ParamStringRule {
    static constexpr std::string_view expecting = "a string or { param, format }";
    static ParamString apply(json::Json&& v) { return deserialize_param_string(v); }
    static json::Json to_value(const ParamString& v) { return param_string_to_value(v); }
};
using PS = json::Whole<ParamStringRule>;

// A length of time as written, with the length it holds, read once with
// the text. A text that holds none keeps no length; the document's check
// refuses it.
struct DurationText {
    std::string text;
    std::optional<std::chrono::nanoseconds> length;

    static DurationText of(std::string text);
    friend bool operator==(const DurationText&, const DurationText&) = default;
};

// A string, read as a DurationText; written back as its text.
struct DurationTextRule {
    static constexpr std::string_view expecting = json::Str::expecting;
    static DurationText apply(json::Json&& v) { return DurationText::of(json::Str::from(std::move(v))); }
    static json::Json to_value(const DurationText& v) { return json::Json(v.text); }
};
using DurationField = json::Whole<DurationTextRule>;

// Label selector fields: the whole value to LabelSelector::from_value, whose
// message stands at the field's path.
using Selector = json::Converted<LabelSelector>;

// A credential named through the Secret document that holds it.
struct SecretRef {
    std::string secret_ref;

    static const json::RecordDesc<SecretRef>& desc();
    friend bool operator==(const SecretRef&, const SecretRef&) = default;
};
// Secret references and secret names: a refused value is described by its
// kind alone, so a secret written where its name belongs stays out of the
// message.
using SecretRefRule = json::Masked<json::Nested<SecretRef>>;
using SecretName = json::Masked<json::Str>;

// One value of a Test's `secrets`: a Secret document by name, or a value the
// run must be given.
struct SecretValue {
    enum class Kind { Ref, Required };
    Kind kind = Kind::Required;
    std::string secret_ref;  // Ref

    friend bool operator==(const SecretValue&, const SecretValue&) = default;
};
using TestSecret = SecretValue;

// One value of a Test's `files`: text content or base64 text, stored as
// written.
using FileValue = FileContent;
using TestFile = FileValue;

SecretValue deserialize_test_secret(json::Json&& value);
json::Json test_secret_to_value(const SecretValue& value);
FileValue deserialize_test_file(json::Json&& value);
json::Json test_file_to_value(const FileValue& value);
EvidenceMode deserialize_evidence_mode(json::Json&& value);

struct SecretValueRule {
    static constexpr std::string_view expecting = "a secret";
    static SecretValue apply(json::Json&& v) { return deserialize_test_secret(std::move(v)); }
    static json::Json to_value(const SecretValue& v) { return test_secret_to_value(v); }
};
struct FileValueRule {
    static constexpr std::string_view expecting = "a file";
    static FileValue apply(json::Json&& v) { return deserialize_test_file(std::move(v)); }
    static json::Json to_value(const FileValue& v) { return test_file_to_value(v); }
};
struct EvidenceModeRule {
    static constexpr std::string_view expecting = "an evidence word";
    static EvidenceMode apply(json::Json&& v) { return deserialize_evidence_mode(std::move(v)); }
    static json::Json to_value(EvidenceMode v) { return json::Json(std::string(evidence_mode_word(v))); }
};

// Label keys: 1 to 128 bytes of a-z, 0-9, "-", ".", "/", "_", beginning and
// ending with a letter or digit. The failure is
// "invalid label key " followed by the key as a quoted text.
std::optional<std::string> check_label_key(std::string_view key);

}  // namespace mendrel::documents::kinds
