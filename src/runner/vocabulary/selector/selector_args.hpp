#pragma once
// The selector arguments of the script's `app.*` calls: a JSON value read
// into one to eight selectors tried in order, a selector turned into the
// desktop worker's query, whether a selector suits the surface a test runs
// on, and the texts by which messages quote selectors and long texts. All
// pure: every error is a message for the caller to word as it needs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "desktop/query.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/vocabulary/selector/selector.hpp"
#include "documents/objects/files.hpp"

namespace mendrel::runner {

// One to eight selectors, in the script's order.
using SelectorAlternatives = std::vector<Selector>;

inline constexpr size_t kMaxSelectorAlternatives = 8;

// A value, or the message of why the argument was refused.
template <class T>
using ArgResult = Result<T, std::string>;

// A selector argument: one selector (object or non-empty string) or an
// array of one to eight of them.
ArgResult<SelectorAlternatives> parse_selector_arg(const json::Json& value);

// One selector value (not a list of alternatives).
ArgResult<Selector> parse_selector_object(const json::Json& value);

// One optional text field of a selector object: absent or null gives none.
ArgResult<std::optional<std::string>> selector_string_field(const json::Json& object, std::string_view field);

// The desktop worker's query for a selector, or why it has none.
ArgResult<desktop::Query> to_desktop_query(const Selector& selector);

// Why the selector does not suit the kind of surface; none when it does.
std::optional<std::string> refuse_desktop_selector(bool on_desktop, const Selector& selector);

// "within: " + the message.
std::string within_error(std::string_view message);

// The only selector's text, else "[" + the texts joined by ", " + "]".
// (A single selector's text is describe_selector's.)
std::string alternatives_text(const SelectorAlternatives& alternatives);

// White space collapsed, then at most `max` characters, "…" appended when
// cut.
std::string shorten_text(std::string_view text, size_t max);

// A test file's bytes: a text's UTF-8 bytes, or the base64 decoded with
// ASCII white space dropped ("base64 does not decode: {fault} at {n}").
ArgResult<std::vector<uint8_t>> file_value_bytes(const documents::FileContent& content);

}  // namespace mendrel::runner
