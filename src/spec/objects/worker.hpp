/*
 * Defines the structs and enums that peers' JSON is read into, and declares the functions that
 * read them. A plain record describes its members in a static desc(), while Readiness and Refusal
 * are read by way of TaggedContent, with an enum field that tells which of the other fields mean
 * something. The macro at the end gives the word enums their spellings in JSON. It stands beside
 * the enums so that code including this header sees the spellings before it uses a word reader.
 */
#pragma once
// Records the agent reads from its peers' answers: the server's receipt
// reasons, the desktop worker's answer records, and the exploration open
// request's options.

#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "spec/objects/browser.hpp"

namespace mendrel::spec {

// The order of the enumerators matters: the word list at the end of the header names no
// enumerators, so position is all that links the two. Add or move entries in both places together.
enum class ReceiptReason { evidence_too_large, evidence_invalid, expired, not_assigned, unknown_request, unknown_case };
enum class FailureKind { fail, error };
enum class Usable { active, locked, disconnected, secure_desktop, paused };
// Shares four words with Usable but at other positions: locked is 0 here and 1 there. Convert by
// name, never by casting the number.
enum class Interrupt { locked, disconnected, secure_desktop, paused, human_input };

ReceiptReason match_reject_reason(std::string_view text);
// The `kind` word of a Failure, on the text path.
FailureKind deserialize_failure_kind(json::TextReader& reader);

// The text form and the value form below use the same word list, so they accept the same
// spellings.
Usable match_usable_word(std::string_view text);
Usable usable_from_value(json::Json&& value);
Interrupt match_interrupt_word(std::string_view text);

// A size and a scale without a position; Rect is the type that also has an origin.
struct Screen {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t scale = 0;

    static const json::RecordDesc<Screen>& desc();
    friend bool operator==(const Screen&, const Screen&) = default;
};

struct DesktopNow {
    // The initial value matters only for a record built in code, since the reader requires the
    // member.
    Usable usable = Usable::active;
    uint32_t session = 0;
    std::string user;
    Screen screen;

    static const json::RecordDesc<DesktopNow>& desc();
    friend bool operator==(const DesktopNow&, const DesktopNow&) = default;
};

// Signed throughout, so an origin left of or above zero can be stored.
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    static const json::RecordDesc<Rect>& desc();
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct App {
    std::string name;
    std::string title;
    std::vector<std::string> aliases;
    std::string kind;
    std::string target;

    static const json::RecordDesc<App>& desc();
    friend bool operator==(const App&, const App&) = default;
};

struct TableData {
    std::vector<std::string> headers;
    // Outer list by row, inner list by cell. Cells stay strings and are not converted.
    std::vector<std::vector<std::string>> rows;

    static const json::RecordDesc<TableData>& desc();
    friend bool operator==(const TableData&, const TableData&) = default;
};

// The initial values double as the reading of an answer that leaves members out: empty lists,
// false flags, zero ms.
struct Cleaned {
    std::vector<std::string> ended;
    std::vector<std::string> closed;
    bool clipboard = false;
    bool history = false;
    std::vector<std::string> released;
    std::vector<std::string> toggled;
    // Unset when the answer has no layout, which is different from an empty string.
    std::optional<std::string> layout;
    std::vector<std::string> unloaded;
    std::vector<std::string> left;
    std::vector<std::string> kept;
    uint64_t ms = 0;

    static const json::RecordDesc<Cleaned>& desc();
    friend bool operator==(const Cleaned&, const Cleaned&) = default;
};

struct OpenOptions {
    std::string start_url;
    std::optional<std::string> app;
    std::vector<std::string> args;
    std::vector<std::string> allow_hosts;
    // Left unset when the request does not give them, so code can tell "not given" from a viewport
    // or browser that was sent.
    std::optional<Viewport> viewport;
    std::optional<Browser> browser;
    std::map<std::string, std::string> secret_values;
    std::map<std::string, std::string> secrets_withheld;
    bool screenshot = false;

    static const json::RecordDesc<OpenOptions>& desc();
    friend bool operator==(const OpenOptions&, const OpenOptions&) = default;
};

struct Hello {
    uint32_t protocol = 0;
    std::string version;
    uint32_t session = 0;
    std::string user;
    bool interactive = false;
    // A Rect and not a Screen, so it has an origin but no scale.
    Rect screen;

    static const json::RecordDesc<Hello>& desc();
    friend bool operator==(const Hello&, const Hello&) = default;
};

// Numbered by position in Hello::desc(), which hello_field_from_str relies on when it casts an
// index. A new Hello field needs its entry at the same place in both.
enum class HelloField { protocol, version, session, user, interactive, screen };
std::optional<HelloField> hello_field_from_str(std::string_view key);

// The readers below consume their argument; pass a copy if the value is still needed.
Screen screen_from_value(json::Json&& value);
DesktopNow desktop_now_from_value(json::Json&& value);
Rect rect_from_value(json::Json&& value);
Hello hello_from_value(json::Json&& value);
App app_from_object(json::Json&& object);
std::vector<App> read_app_list(json::Json&& array);
TableData table_data_from_value(json::Json&& value);
Cleaned cleaned_from_value(json::Json&& value);
OpenOptions open_options_from_value(json::Json&& value);

// An internally tagged record: the tag member's word and the other members
// (an object), or, in the array form, the first element's word and the rest
// (an array).
struct TaggedContent {
    // Not yet checked: it may be any JSON value until the reader of the variant insists on a
    // string.
    json::Json word;
    json::Json rest;
};
TaggedContent tagged_content(json::Json&& value, std::string_view tag);

// One flat struct for all states. An empty by is normal unless the state is covered.
struct Readiness {
    enum class State { ready, offscreen, disabled, read_only, moving, covered };
    State state = State::ready;
    std::string by;  // covered: what covers the control

    friend bool operator==(const Readiness&, const Readiness&) = default;
};

// Holds the fields of all kinds side by side, so check refused before reading any of them. For a
// kind that does not use a field it stays at its initial value: combobox is false for radio too,
// and says nothing there.
struct Refusal {
    enum class Kind { kind, radio, single, missing, option_disabled, covered };
    Kind refused = Kind::kind;
    std::string role;                  // kind
    std::string class_name;            // kind
    bool combobox = false;             // single
    std::string option;                // missing, option_disabled, covered
    std::vector<std::string> options;  // missing
    std::string by;                    // covered

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

Readiness::State match_readiness_word(std::string_view text);
Refusal::Kind match_refusal_word(std::string_view text);
Readiness readiness_from_value(json::Json&& value);
// Null gives none.
std::optional<Refusal> refusal_from_value(json::Json&& value);

}  // namespace mendrel::spec

// Specialises json::Words for one enum, with its spellings in enumerator order. Use it outside any
// namespace and with the full type name, as it opens a specialisation by qualified name. The
// expansion already ends in a semicolon, so the uses have none. For FailureKind the list is
// "fail", "error", so "error" sits at 1, the value of FailureKind::error.
#define MENDREL_WORDS(E, ...)                                                      \
    template <>                                                                    \
    struct mendrel::json::Words<E> {                                               \
        static const std::vector<std::string_view>& list() {                      \
            static const std::vector<std::string_view> w{__VA_ARGS__};            \
            return w;                                                              \
        }                                                                          \
    };

// Spellings are written out because they don't always equal the enumerator's name. Usable and
// Interrupt use hyphens, as in "secure-desktop" and "human-input", while read_only,
// option_disabled and the receipt reasons keep underscores. Changing one changes which words are
// accepted from peers.
MENDREL_WORDS(mendrel::spec::ReceiptReason, "evidence_too_large", "evidence_invalid", "expired", "not_assigned",
              "unknown_request", "unknown_case")
MENDREL_WORDS(mendrel::spec::FailureKind, "fail", "error")
MENDREL_WORDS(mendrel::spec::Usable, "active", "locked", "disconnected", "secure-desktop", "paused")
MENDREL_WORDS(mendrel::spec::Interrupt, "locked", "disconnected", "secure-desktop", "paused", "human-input")
MENDREL_WORDS(mendrel::spec::Readiness::State, "ready", "offscreen", "disabled", "read_only", "moving", "covered")
MENDREL_WORDS(mendrel::spec::Refusal::Kind, "kind", "radio", "single", "missing", "option_disabled", "covered")
