#pragma once
// The small values a delivered test carries besides its script: the desktop
// settings, the files it may use, how much evidence a run keeps; and the
// evidence file references of a spooled result.

#include <cstdint>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace mendrel::documents {

enum class EvidenceMode { off, failure, trace, always };

// "off", "failure", "trace" or "always", byte for byte; anything else throws
// the message `evidence "<text>" is not "off", "failure", "trace" or "always"`.
EvidenceMode match_evidence_mode(std::string_view text);
std::string_view evidence_mode_word(EvidenceMode mode);
// The whole value first: a string goes to match_evidence_mode, any other
// value fails with `evidence is "off", "failure", "trace" or "always"`.
EvidenceMode evidence_mode_from_value(json::Json&& value);

struct FileContent {
    enum class Kind { Text, Base64 };
    Kind kind = Kind::Text;
    std::string content;  // the text, or the base64 exactly as delivered

    friend bool operator==(const FileContent&, const FileContent&) = default;
};

// { "text": "..." } or { "base64": "..." } and nothing else.
FileContent read_file_content(json::Json&& value);
FileContent read_file_content(json::TextReader& reader);
json::Json file_content_to_json(const FileContent& file);

struct Desktop {
    std::string app;
    std::vector<std::string> args;
    std::vector<std::string> allow_hosts;

    static const json::RecordDesc<Desktop>& desc();
    friend bool operator==(const Desktop&, const Desktop&) = default;
};

Desktop desktop_from_value(json::Json&& value);

struct FileRef {
    uint64_t size = 0;
    std::string sha256;

    static const json::RecordDesc<FileRef>& desc();
    friend bool operator==(const FileRef&, const FileRef&) = default;
};

// A JSON array of FileRef at the reader's position.
std::vector<FileRef> read_file_refs(json::TextReader& reader);

// Value rules for use in record tables.
struct EvidenceRule {
    static constexpr std::string_view expecting = "an evidence word";
    static EvidenceMode apply(json::Json&& v) { return evidence_mode_from_value(std::move(v)); }
};
struct FileContentRule {
    static constexpr std::string_view expecting = "a file";
    static FileContent apply(json::Json&& v) { return read_file_content(std::move(v)); }
};

}  // namespace mendrel::documents
