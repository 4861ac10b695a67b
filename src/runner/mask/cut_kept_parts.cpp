// The cut: what a run keeps of a long text, masked as it stands in the
// whole text. Only the kept bytes and the overlap past either end are read,
// the overlap counted in what the escapes decode to, so a form of a secret
// the cut runs through is masked whole on the kept side.

#include <algorithm>

#include "core/utf8.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/mask/secrets_table.hpp"

namespace mendrel {

namespace {

// Whether a run of zeros after this byte pads a numeric escape ("&#",
// "&#x", "\u{"), and whether white space after it may stand between two
// MIME words (after "?=").
bool pads_after(char c) { return c == '#' || c == 'x' || c == 'X' || c == '{'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the unit at `k` that decodes to nothing, 0 where none
// starts there: a quoted-printable soft line break ("=\r\n", "=\n"), a
// JavaScript or CSS line continuation ("\\\r\n", "\\\n", "\\\r"), an empty
// MIME word ("=?UTF-8?Q?", "?=" with nothing between). The one rule every cut counts padding by.
size_t nothing_at(std::string_view t, size_t k) {
    const size_t n = t.size();
    if (k + 1 >= n) return 0;
    if (t[k] == '=' || t[k] == '\\') {
        if (t[k + 1] == '\n') return 2;
        if (t[k + 1] == '\r') return k + 2 < n && t[k + 2] == '\n' ? 3 : (t[k] == '\\' ? 2 : 0);
    }
    if (t[k] == '=' && t[k + 1] == '?') {
        const size_t charset_end = t.substr(0, std::min(n, k + 42)).find('?', k + 2);
        if (charset_end == std::string_view::npos || charset_end == k + 2 || charset_end + 4 >= n) return 0;
        const char e = t[charset_end + 1];
        if ((e == 'Q' || e == 'q' || e == 'B' || e == 'b') && t.compare(charset_end + 2, 3, "?\?=") == 0)
            return charset_end + 5 - k;
    }
    return 0;
}

// The same for the unit that ends at `k`.
size_t nothing_before(std::string_view t, size_t k) {
    if (k >= 2 && (t[k - 2] == '=' || t[k - 2] == '\\') && t[k - 1] == '\n') return 2;
    if (k >= 3 && (t[k - 3] == '=' || t[k - 3] == '\\') && t[k - 2] == '\r' && t[k - 1] == '\n') return 3;
    if (k >= 2 && t[k - 2] == '\\' && t[k - 1] == '\r') return 2;
    if (k >= 7 && t.compare(k - 3, 3, "?\?=") == 0) {
        const char e = t[k - 4];
        if ((e == 'Q' || e == 'q' || e == 'B' || e == 'b') && t[k - 5] == '?') {
            // The charset: up to 40 bytes with no "?", after "=?".
            const size_t floor = k - 5 > 42 ? k - 5 - 42 : 0;
            for (size_t j = k - 5; j > floor + 1; --j) {
                if (t[j - 1] == '?') {
                    if (j >= 2 && t[j - 2] == '=' && j < k - 5) return k - (j - 2);
                    break;
                }
            }
        }
    }
    return 0;
}

}  // namespace

size_t decoded_reach(std::string_view text, size_t at, size_t units) {
    const size_t n = text.size();
    size_t k = std::min(at, n);
    // A run the start stands inside counts from its own start.
    size_t run_start = k;
    if (k < n && text[k] == '0')
        while (run_start > 0 && text[run_start - 1] == '0') --run_start;
    else if (k < n && is_blank(text[k]))
        while (run_start > 0 && is_blank(text[run_start - 1])) --run_start;
    size_t count = 0;
    bool first = true;
    while (k < n && count < units) {
        if (nothing_at(text, k) > 0) {
            // A run of units that decode to nothing counts as one, the
            // white space between MIME words with it.
            while (k < n) {
                if (const size_t len = nothing_at(text, k)) {
                    k += len;
                } else if (is_blank(text[k]) && text[k - 1] == '=') {
                    while (k < n && is_blank(text[k])) ++k;
                } else {
                    break;
                }
            }
            ++count;
            first = false;
            continue;
        }
        const char c = text[k];
        const size_t from = first ? run_start : k;
        first = false;
        if (c == '0' || is_blank(c)) {
            size_t j = k;
            while (j < n && (c == '0' ? text[j] == '0' : is_blank(text[j]))) ++j;
            if (from > 0 && ((c == '0' && pads_after(text[from - 1])) || (c != '0' && text[from - 1] == '='))) {
                ++count;
            } else {
                count += j - k;
                if (count > units) j -= count - units;
            }
            k = j;
            continue;
        }
        ++k;
        ++count;
    }
    return k;
}

size_t decoded_reach_back(std::string_view text, size_t at, size_t units) {
    size_t k = std::min(at, text.size());
    size_t count = 0;
    while (k > 0 && count < units) {
        if (nothing_before(text, k) > 0) {
            while (k > 0) {
                if (const size_t len = nothing_before(text, k)) {
                    k -= len;
                    continue;
                }
                size_t j = k;
                while (j > 0 && is_blank(text[j - 1])) --j;
                if (j == k || j == 0 || text[j - 1] != '=' || nothing_before(text, j) == 0) break;
                k = j;
            }
            ++count;
            continue;
        }
        const char c = text[k - 1];
        if (c == '0' || is_blank(c)) {
            size_t j = k - 1;
            while (j > 0 && (c == '0' ? text[j - 1] == '0' : is_blank(text[j - 1]))) --j;
            if (j > 0 && ((c == '0' && pads_after(text[j - 1])) || (c != '0' && text[j - 1] == '='))) {
                ++count;
            } else {
                count += k - j;
                if (count > units) j += count - units;
            }
            k = j;
            continue;
        }
        --k;
        ++count;
    }
    return k;
}

std::string redact_part(const Secrets& secrets, std::string_view text, size_t begin, size_t end) {
    end = std::min(end, text.size());
    begin = std::min(begin, end);
    if (secrets.masks_nothing()) return std::string(text.substr(begin, end - begin));
    const auto& d = *secrets.data_;
    // As far either side as a form of a secret reaches in what the
    // escapes decode to.
    const size_t overlap = d.text.overlap();
    const size_t first = decoded_reach_back(text, begin, overlap);
    const std::string_view window = text.substr(first, decoded_reach(text, end, overlap) - first);
    const size_t keep = end - first;
    return d.text.mask(window, d.masks, keep == window.size() ? std::string_view::npos : keep, nullptr,
                       begin - first);
}

std::string redact_cut(const Secrets& secrets, std::string_view text, size_t begin, size_t end, size_t max_bytes,
                       std::string_view mark) {
    end = std::min(end, text.size());
    begin = std::min(begin, end);
    const size_t room = max_bytes > mark.size() ? max_bytes - mark.size() : 0;
    auto cut = [&](std::string masked) {
        masked.resize(utf8::floor_boundary(masked, room));
        masked += mark;
        return masked;
    };
    const size_t length = end - begin;
    if (length <= max_bytes || length - max_bytes <= mask_overlap(secrets)) {
        // Within the overlap of its bound it is as cheap to mask whole, and
        // its masks may bring it within the bound.
        std::string masked = redact_part(secrets, text, begin, end);
        return masked.size() <= max_bytes ? masked : cut(std::move(masked));
    }
    // The bytes kept fill the room as the masked text would: where masks
    // are shorter than what they hide, more of the text is kept (past a
    // value the cut runs through, too: what goes past the room is cut).
    const std::string_view part = text.substr(begin, length);
    size_t keep = utf8::floor_boundary(part, room);
    std::string masked = redact_part(secrets, text, begin, begin + keep);
    for (int round = 0; masked.size() < room && keep < length && round < 8; ++round) {
        const size_t more = utf8::floor_boundary(part, keep + (room - masked.size()) + mask_overlap(secrets));
        if (more <= keep) break;
        keep = more;
        masked = redact_part(secrets, text, begin, begin + keep);
    }
    return cut(std::move(masked));
}

std::string redact_cut(const Secrets& secrets, std::string_view text, size_t max_bytes, std::string_view mark) {
    return redact_cut(secrets, text, 0, text.size(), max_bytes, mark);
}

size_t mask_overlap(const Secrets& secrets) { return secrets.masks_nothing() ? 0 : secrets.data_->text.overlap(); }

}  // namespace mendrel
