/*
 * Translates object kinds to and from their names, gives their directories, and checks or parses
 * the names and key paths that spec documents use. The switch over names is the one source for
 * both directions: the lookup by name runs through kAllObjectKinds and compares what the switch
 * returns. Key paths go from text to segments and back, with quotes around segments that bare text
 * cannot carry. Nothing here keeps state; bad input comes back as false, nullopt or a message,
 * except in key path parsing, which throws.
 */
#include "core/types.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/utf8.hpp"

namespace mendrel {

std::string_view object_kind_name(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Layer: return "Layer";
        case ObjectKind::Route: return "Route";
        case ObjectKind::Secret: return "Secret";
        case ObjectKind::Test: return "Test";
        case ObjectKind::TestModule: return "TestModule";
        case ObjectKind::Monitor: return "Monitor";
        case ObjectKind::Suite: return "Suite";
        case ObjectKind::Usage: return "Usage";
        case ObjectKind::Workload: return "Workload";
        case ObjectKind::RolloutPolicy: return "RolloutPolicy";
        case ObjectKind::ApprovalPolicy: return "ApprovalPolicy";
        case ObjectKind::Settings: return "Settings";
        case ObjectKind::Placement: return "Placement";
        case ObjectKind::Template: return "Template";
        case ObjectKind::Targets: return "Targets";
        case ObjectKind::Pipeline: return "Pipeline";
        case ObjectKind::Attachment: return "Attachment";
        case ObjectKind::Environment: return "Environment";
        case ObjectKind::Destination: return "Destination";
        case ObjectKind::DataStream: return "DataStream";
        case ObjectKind::Fabric: return "Fabric";
    }
    // The switch has no default label, so a compiler that checks enum switches can point out a new
    // kind left out of it. Only a value that is no enumerator gets here.
    return "";
}

// A linear search over kAllObjectKinds: a new enumerator must be added to that array as well as to
// the switch, or its name is not found here.
std::optional<ObjectKind> object_kind_from_name(std::string_view name) {
    for (auto k : kAllObjectKinds)
        if (object_kind_name(k) == name) return k;
    return std::nullopt;
}

std::variant<ObjectKind, std::string> parse_object_kind(std::string_view word) {
    if (auto kind = object_kind_from_name(word)) return *kind;
    return fmt::format("unknown SpecKind {}", quote_text(word));
}

std::string_view object_kind_directory(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Layer: return "layers/";
        case ObjectKind::Route: return "routes/";
        case ObjectKind::Secret: return "secrets/";
        case ObjectKind::Test: return "tests/";
        case ObjectKind::TestModule: return "test-modules/";
        case ObjectKind::Monitor: return "monitors/";
        case ObjectKind::Suite: return "suites/";
        case ObjectKind::Usage: return "usage/";
        case ObjectKind::Workload: return "workloads/";
        case ObjectKind::RolloutPolicy: return "policies/rollout/";
        case ObjectKind::ApprovalPolicy: return "policies/approval/";
        case ObjectKind::Settings: return "settings/";
        case ObjectKind::Placement: return "placements/";
        case ObjectKind::Template: return "templates/";
        case ObjectKind::Targets: return "targets/";
        case ObjectKind::Pipeline: return "pipelines/";
        case ObjectKind::Attachment: return "attachments/";
        case ObjectKind::Environment: return "environments/";
        case ObjectKind::Destination: return "destinations/";
        case ObjectKind::DataStream: return "streams/";
        case ObjectKind::Fabric: return "fabrics/";
    }
    return "";
}

namespace {

// Spelled-out ranges do not depend on the locale, and a byte of 0x80 or above fails them whether
// char is signed or not.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_identifier(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!ascii_alnum(c) && c != '_') return false;
    return true;
}

// A Secret name has no length limit here and may hold capitals. For the other kinds "a..b" passes,
// since only the two end characters are held to letters and digits, and "-a" fails.
bool is_valid_name(ObjectKind kind, std::string_view name) {
    if (kind == ObjectKind::Secret) return is_identifier(name);
    if (name.empty() || name.size() > 253) return false;
    for (char c : name)
        if (!lower_alnum(c) && c != '-' && c != '.') return false;
    return lower_alnum(name.front()) && lower_alnum(name.back());
}

// Scans once, collecting the open segment in `current`; `quoted` is set from a closing quote to
// the dot after it. So a."b.c" gives the two segments a and b.c. Empty text, a leading dot and a
// trailing dot all throw.
std::vector<std::string> parse_key_path(std::string_view text) {
    const auto whole = [&] { return quote_text(text); };
    std::vector<std::string> segments;
    std::string current;
    bool quoted = false;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (quoted) {
            // No check for emptiness on this path: a segment written as "" is allowed, while a
            // bare empty one is an error.
            if (c == '.') {
                segments.push_back(std::move(current));
                // A moved-from string has no specified content, and the tests of current.empty()
                // need it to be empty.
                current.clear();
                quoted = false;
                ++i;
                continue;
            }
            size_t p = i;
            auto ch = utf8::decode(text, p);
            throw Error(fmt::format("unexpected {} after quoted segment in {}",
                                    quote_char(ch.value_or(0xFFFD)), whole()));
        }
        // A quote opens a quoted segment only at the segment's start; in a"b it is an ordinary
        // character.
        if (c == '"' && current.empty()) {
            ++i;
            for (;;) {
                if (i >= text.size()) throw Error(fmt::format("unterminated quote in {}", whole()));
                char q = text[i];
                if (q == '\\') {
                    if (i + 1 >= text.size()) throw Error("dangling escape");
                    size_t p = i + 1;
                    // The backslash makes the whole next character literal, so \" gives a quote
                    // and \n gives the letter n. Where the bytes after it do not decode, a single
                    // byte is taken, which keeps the scan moving.
                    if (!utf8::decode(text, p)) p = i + 2;
                    current.append(text.substr(i + 1, p - (i + 1)));
                    i = p;
                } else if (q == '"') {
                    quoted = true;
                    ++i;
                    break;
                } else {
                    current.push_back(q);
                    ++i;
                }
            }
            continue;
        }
        if (c == '.') {
            if (current.empty()) throw Error(fmt::format("empty segment in {}", whole()));
            segments.push_back(std::move(current));
            current.clear();
            ++i;
            continue;
        }
        current.push_back(c);
        ++i;
    }
    // With `quoted` set, an empty `current` is a closing "" at the end of the text and is kept as
    // a segment.
    if (current.empty() && !quoted) throw Error(fmt::format("empty segment in {}", whole()));
    segments.push_back(std::move(current));
    return segments;
}

std::string render_key_path(const std::vector<std::string>& segments) {
    std::string out;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) out.push_back('.');
        const auto& s = segments[i];
        // An empty segment must be quoted too, because parse_key_path refuses a bare one.
        bool plain = !s.empty();
        for (char c : s)
            if (!ascii_alnum(c) && c != '-' && c != '_') plain = false;
        out += plain ? s : quote_text(s);
    }
    return out;
}

}  // namespace mendrel
