// The decoder of HTML character references.

#include "runner/mask/views_decoded_out.hpp"

#include "runner/mask/escape_syntax.hpp"
#include "runner/mask/html_entities.hpp"

namespace mendrel::decoders {

using namespace escape_syntax;

// Tries a numeric reference, then a name with its ";", then a legacy name; wherever it returns 0
// it has written nothing to `out`, so the caller can still pass the "&" as text.
size_t html_escape(std::string_view t, size_t k, Out& out) {
    if (t[k] != '&' || k + 1 >= t.size()) return 0;
    if (t[k + 1] == '#') {
        size_t j = k + 2;
        const bool hex = j < t.size() && (t[j] == 'x' || t[j] == 'X');
        if (hex) ++j;
        const size_t digits = j;
        uint32_t v = 0;
        while (j < t.size() && (hex ? hex_value(t[j]) >= 0 : (t[j] >= '0' && t[j] <= '9'))) {
            // Held at 0x110000, one past Unicode, so that a long run of digits cannot wrap round
            // to a valid character.
            v = std::min<uint32_t>(v * (hex ? 16 : 10) + static_cast<uint32_t>(hex_value(t[j])), 0x110000);
            ++j;
        }
        if (j == digits) return 0;
        if (j < t.size() && t[j] == ';') ++j;
        out.put_char(html_number(v), k, j);
        return j - k;
    }
    if (!is_ascii_alpha(t[k + 1])) return 0;
    size_t j = k + 1;
    while (j < t.size() && j - (k + 1) < 32 && is_ascii_alnum(t[j])) ++j;
    if (j < t.size() && t[j] == ';') {
        // The length j - k takes in the ";": for "&amp;" at 0, j is 4 and the name looked up is
        // "amp;".
        std::string name(t.substr(k + 1, j - k));
        if (auto value = html_named_reference(name)) {
            out.put(*value, k, j + 1);
            return j + 1 - k;
        }
    }
    // A legacy name without ";", the longest that starts the run.
    for (size_t len = std::min<size_t>(j - (k + 1), 6); len >= 2; --len) {
        // For "&ampx", "ampx" fails and "amp" matches: 4 bytes are taken and "x" is read next.
        if (auto value = html_legacy_reference(t.substr(k + 1, len))) {
            out.put(*value, k, k + 1 + len);
            return 1 + len;
        }
    }
    return 0;
}

}  // namespace mendrel::decoders
