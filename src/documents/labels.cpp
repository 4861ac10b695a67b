/*
 * Tests slugs byte by byte and label values by decoded character, in two passes.
 */
#include "documents/labels.hpp"

#include "core/utf8.hpp"

namespace mendrel::documents {

namespace {

bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_team_slug(std::string_view text) {
    if (text.empty() || text.size() > 63 || !lower_alnum(text.front())) return false;
    for (char c : text)
        if (!lower_alnum(c) && c != '-') return false;
    return true;
}

bool is_label_value(std::string_view text) {
    // Count first, so a long value is refused before its characters are tested.
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count) {
        // Exactly 256 characters pass; the test fires when a 257th is about to be decoded.
        if (count == 256) return false;
        if (!utf8::decode(text, pos)) return false;
    }
    for (size_t pos = 0; pos < text.size();) {
        // The first pass decoded this same text without failure, so the result is dereferenced
        // unchecked.
        char32_t c = *utf8::decode(text, pos);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

}  // namespace mendrel::documents
