// The cut: what a run keeps of a long text, masked as it stands in the
// whole text. Only the kept bytes and the overlap past either end are read,
// the overlap counted in what the escapes decode to, so a form of a secret
// the cut runs through is masked whole on the kept side. The edges between
// the pieces of one text (text_pieces.cpp) are read by the same rule.

#include <algorithm>

#include "core/utf8.hpp"
#include "runner/mask/escape_syntax.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/mask/secrets_table.hpp"

namespace mendrel {

namespace {

using escape_syntax::hex_value;

// Escape-written padding counts as nothing this far from where a reach
// starts: a value and its padding written in escapes take up to this much
// of a text. Padding written as it stands counts as nothing at any length.
constexpr size_t kEscapedPaddingReach = 64 * 1024;

// The most a unit below reads past its own bytes.
constexpr size_t kLookPast = 64;

// The digits of a numeric reference read for one unit.
constexpr size_t kMostReferenceDigits = 24;

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether a run of zeros after this character pads a numeric escape ("&#",
// "&#x", "\u{"); white space after "=" may stand between two MIME words
// (after "?=").
bool pads_after(int c) { return c == '#' || c == 'x' || c == 'X' || c == '{'; }

// One character of the text as one layer of escapes writes it: `%XX`,
// `=XX`, `\xXX`, `\uXXXX`, `&#N;`, `&#xH;` for a byte, or the byte as it
// stands (always, without `escapes`).
struct Unit {
    int c;       // what it decodes to
    size_t len;  // the bytes it takes
};

Unit unit_at(std::string_view t, size_t k, bool escapes) {
    const size_t n = t.size();
    const char c = t[k];
    const Unit raw{static_cast<unsigned char>(c), 1};
    if (!escapes) return raw;
    if ((c == '%' || c == '=') && escape_syntax::is_hex(t, k + 1, 2))
        return {static_cast<int>(escape_syntax::hex_number(t, k + 1, 2)), 3};
    if (c == '\\' && k + 1 < n && t[k + 1] == 'x' && escape_syntax::is_hex(t, k + 2, 2))
        return {static_cast<int>(escape_syntax::hex_number(t, k + 2, 2)), 4};
    if (c == '\\' && k + 1 < n && t[k + 1] == 'u' && escape_syntax::is_hex(t, k + 2, 4)) {
        const uint32_t v = escape_syntax::hex_number(t, k + 2, 4);
        return v < 0x100 ? Unit{static_cast<int>(v), 6} : raw;
    }
    if (c == '&' && k + 2 < n && t[k + 1] == '#') {
        const bool hex = t[k + 2] == 'x' || t[k + 2] == 'X';
        const size_t digits = k + (hex ? 3 : 2);
        size_t j = digits;
        uint32_t v = 0;
        for (; j < n && j - digits < kMostReferenceDigits; ++j) {
            const int d = hex ? hex_value(t[j]) : (t[j] >= '0' && t[j] <= '9' ? t[j] - '0' : -1);
            if (d < 0) break;
            v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            if (v >= 0x100) return raw;
        }
        if (j == digits) return raw;
        return {static_cast<int>(v), (j < n && t[j] == ';' ? j + 1 : j) - k};
    }
    return raw;
}

// The unit that ends at `k` (k > 0).
Unit unit_before(std::string_view t, size_t k, bool escapes) {
    const Unit raw{static_cast<unsigned char>(t[k - 1]), 1};
    if (!escapes) return raw;
    if (k >= 6 && t[k - 6] == '\\' && t[k - 5] == 'u' && escape_syntax::is_hex(t, k - 4, 4)) {
        const uint32_t v = escape_syntax::hex_number(t, k - 4, 4);
        if (v < 0x100) return {static_cast<int>(v), 6};
    }
    if (k >= 4 && t[k - 4] == '\\' && t[k - 3] == 'x' && escape_syntax::is_hex(t, k - 2, 2))
        return {static_cast<int>(escape_syntax::hex_number(t, k - 2, 2)), 4};
    if (k >= 3 && (t[k - 3] == '%' || t[k - 3] == '=') && escape_syntax::is_hex(t, k - 2, 2))
        return {static_cast<int>(escape_syntax::hex_number(t, k - 2, 2)), 3};
    if (t[k - 1] == ';') {
        // Back over the digits to "&#" or "&#x".
        size_t j = k - 1;
        while (j > 0 && k - 1 - j < kMostReferenceDigits && hex_value(t[j - 1]) >= 0) --j;
        for (size_t d = j; d < k - 1; ++d) {
            const bool hex = d >= 3 && (t[d - 1] == 'x' || t[d - 1] == 'X') && t[d - 2] == '#' && t[d - 3] == '&';
            const bool dec = d >= 2 && t[d - 1] == '#' && t[d - 2] == '&';
            if (!hex && !dec) continue;
            const Unit u = unit_at(t, hex ? d - 3 : d - 2, true);
            if (u.len == k - (hex ? d - 3 : d - 2)) return u;
        }
    }
    return raw;
}

// The length of the stretch at `k` that decodes to nothing, 0 where none
// starts there: a quoted-printable soft line break ("=\r\n", "=\n"), a
// JavaScript or CSS line continuation ("\\\r\n", "\\\n", "\\\r"), each
// of them also with its characters escaped (`%3D%0D%0A`, `%5C%0A`), an
// empty MIME word ("=?UTF-8?Q?", "?=" with nothing between), and the head
// and the close of any MIME word: a value written a character a word
// takes no more of the text than its characters do, so the close of one
// word, the white space and the head of the next count as one.
// Whether a MIME word's close "?=" stands at `k`: a "?=" that is not the
// "?" before a quoted-printable escape.
bool closes_word_at(std::string_view t, size_t k) {
    return k + 1 < t.size() && t[k] == '?' && t[k + 1] == '=' && !escape_syntax::is_hex(t, k + 2, 2);
}

size_t nothing_at(std::string_view t, size_t k, bool escapes) {
    const size_t n = t.size();
    if (k + 1 >= n) return 0;
    const Unit lead = unit_at(t, k, escapes);
    if ((lead.c == '=' || lead.c == '\\') && k + lead.len < n) {
        const Unit second = unit_at(t, k + lead.len, escapes);
        if (second.c == '\n') return lead.len + second.len;
        if (second.c == '\r') {
            const size_t third = k + lead.len + second.len;
            if (third < n) {
                const Unit u = unit_at(t, third, escapes);
                if (u.c == '\n') return third + u.len - k;
            }
            if (lead.c == '\\') return lead.len + second.len;
        }
    }
    if (t[k] == '=' && t[k + 1] == '?') {
        const size_t charset_end = t.substr(0, std::min(n, k + 42)).find('?', k + 2);
        if (charset_end == std::string_view::npos || charset_end == k + 2 || charset_end + 4 >= n) return 0;
        const char e = t[charset_end + 1];
        if ((e == 'Q' || e == 'q' || e == 'B' || e == 'b') && t.compare(charset_end + 2, 3, "?\?=") == 0)
            return charset_end + 5 - k;
        if ((e == 'Q' || e == 'q' || e == 'B' || e == 'b') && t[charset_end + 2] == '?') return charset_end + 3 - k;
    }
    if (closes_word_at(t, k)) return 2;
    return 0;
}

// The same for the stretch that ends at `k`.
size_t nothing_before(std::string_view t, size_t k, bool escapes) {
    if (k >= 2) {
        const Unit last = unit_before(t, k, escapes);
        if ((last.c == '\n' || last.c == '\r') && k > last.len) {
            const Unit prev = unit_before(t, k - last.len, escapes);
            if (last.c == '\n' && (prev.c == '=' || prev.c == '\\')) return last.len + prev.len;
            if (last.c == '\r' && prev.c == '\\') return last.len + prev.len;
            if (last.c == '\n' && prev.c == '\r' && k > last.len + prev.len) {
                const Unit lead = unit_before(t, k - last.len - prev.len, escapes);
                if (lead.c == '=' || lead.c == '\\') return last.len + prev.len + lead.len;
            }
        }
    }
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
    if (k >= 2 && closes_word_at(t, k - 2)) return 2;
    if (k >= 6 && t[k - 1] == '?' && t[k - 3] == '?') {
        // A word's head "=?charset?Q?" ends here.
        const char e = t[k - 2];
        if (e == 'Q' || e == 'q' || e == 'B' || e == 'b') {
            const size_t floor = k - 3 > 42 ? k - 3 - 42 : 0;
            for (size_t j = k - 3; j > floor + 1; --j) {
                if (t[j - 1] == '?') {
                    if (j >= 2 && t[j - 2] == '=' && j < k - 3) return k - (j - 2);
                    break;
                }
            }
        }
    }
    return 0;
}

// Of the runs that count as one: zeros (padding after "#", "x", "{") and
// blanks (between MIME words, after "=").
bool is_zero(int c) { return c == '0'; }
bool same_run(int run, int c) { return run == '0' ? c == '0' : is_blank(c); }
bool run_counts_as_one(int run, int before) { return run == '0' ? pads_after(before) : before == '='; }

// Back from `j` over the zeros as they stand that end there, but the last
// of an escape that writes one (`%30`): a long run costs a byte a step.
size_t back_over_zeros(std::string_view t, size_t j) {
    while (j >= 3 && t[j - 1] == '0' && t[j - 2] == '0' && t[j - 3] == '0') --j;
    return j;
}

// What the one rule reads from `at` on for `units`: where they end, and the
// bytes it looked at.
struct Reached {
    size_t at;
    size_t seen_from, seen_to;
};

Reached reach_ahead(std::string_view text, size_t at, size_t units) {
    const size_t n = text.size();
    at = std::min(at, n);
    const size_t escapes_end = at + std::min(kEscapedPaddingReach, n - at);
    auto escapes = [&](size_t k) { return k < escapes_end; };
    // Before `at`, as far as the same bound.
    auto escapes_back = [&](size_t k) { return k + kEscapedPaddingReach > at; };
    size_t k = at, seen_from = at, seen_to = at;
    // A start inside an escaped character of padding counts from the
    // escape's first byte.
    for (size_t d = 1; d < 8 + kMostReferenceDigits && d <= at && k == at; ++d) {
        const Unit u = unit_at(text, at - d, true);
        if (u.len > d && (is_zero(u.c) || is_blank(u.c) || u.c == '=' || u.c == '\\')) k = at - d;
    }
    // A run the start stands inside counts from its own start.
    size_t run_start = k;
    if (k < n) {
        const int c = unit_at(text, k, escapes(k)).c;
        if (is_zero(c) || is_blank(c)) {
            while (run_start > 0) {
                if (c == '0') run_start = back_over_zeros(text, run_start);
                if (run_start == 0) break;
                const Unit u = unit_before(text, run_start, escapes_back(run_start));
                if (!same_run(c, u.c)) break;
                run_start -= u.len;
            }
        }
    }
    seen_from = run_start > kLookPast ? run_start - kLookPast : 0;
    size_t count = 0;
    bool first = true;
    while (k < n && count < units) {
        if (nothing_at(text, k, escapes(k)) > 0) {
            // A run of stretches that decode to nothing counts as one, the
            // white space between MIME words with it.
            while (k < n) {
                if (const size_t len = nothing_at(text, k, escapes(k))) {
                    k += len;
                    continue;
                }
                const Unit u = unit_at(text, k, escapes(k));
                if (!is_blank(u.c) || unit_before(text, k, escapes(k)).c != '=') break;
                while (k < n) {
                    const Unit b = unit_at(text, k, escapes(k));
                    if (!is_blank(b.c)) break;
                    k += b.len;
                }
            }
            ++count;
            first = false;
            continue;
        }
        const Unit u = unit_at(text, k, escapes(k));
        const size_t from = first ? run_start : k;
        first = false;
        if (is_zero(u.c) || is_blank(u.c)) {
            size_t j = k;
            while (j < n) {
                // (A zero as it stands begins no escape.)
                if (u.c == '0') j = std::min(n, text.find_first_not_of('0', j));
                if (j == n) break;
                const Unit v = unit_at(text, j, escapes(j));
                if (!same_run(u.c, v.c)) break;
                j += v.len;
            }
            seen_to = std::max(seen_to, j);
            const bool escaped_before = from < at ? escapes_back(from) : escapes(from);
            if (from > 0 && run_counts_as_one(u.c, unit_before(text, from, escaped_before).c)) {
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
    seen_to = std::min(n, std::max(seen_to, k) + kLookPast);
    return {k, seen_from, seen_to};
}

Reached reach_behind(std::string_view text, size_t at, size_t units) {
    size_t k = std::min(at, text.size());
    const size_t escapes_begin = k - std::min(kEscapedPaddingReach, k);
    auto escapes = [&](size_t p) { return p > escapes_begin; };
    size_t seen_from = k;
    size_t count = 0;
    while (k > 0 && count < units) {
        if (nothing_before(text, k, escapes(k)) > 0) {
            while (k > 0) {
                if (const size_t len = nothing_before(text, k, escapes(k))) {
                    k -= len;
                    continue;
                }
                // White space between two MIME words, after "=".
                size_t j = k;
                while (j > 0) {
                    const Unit b = unit_before(text, j, escapes(j));
                    if (!is_blank(b.c)) break;
                    j -= b.len;
                }
                seen_from = std::min(seen_from, j);
                if (j == k || j == 0 || unit_before(text, j, escapes(j)).c != '=' ||
                    nothing_before(text, j, escapes(j)) == 0)
                    break;
                k = j;
            }
            ++count;
            continue;
        }
        const Unit u = unit_before(text, k, escapes(k));
        if (is_zero(u.c) || is_blank(u.c)) {
            size_t j = k;
            while (j > 0) {
                if (u.c == '0') j = back_over_zeros(text, j);
                if (j == 0) break;
                const Unit v = unit_before(text, j, escapes(j));
                if (!same_run(u.c, v.c)) break;
                j -= v.len;
            }
            seen_from = std::min(seen_from, j);
            if (j > 0 && run_counts_as_one(u.c, unit_before(text, j, escapes(j)).c)) {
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
    seen_from = std::min(seen_from, k);
    return {k, seen_from > kLookPast ? seen_from - kLookPast : 0, std::min(text.size(), at + kLookPast)};
}

}  // namespace

size_t decoded_reach(std::string_view text, size_t at, size_t units) { return reach_ahead(text, at, units).at; }

size_t decoded_reach_back(std::string_view text, size_t at, size_t units) {
    return reach_behind(text, at, units).at;
}

DecodedStretch decoded_stretch(std::string_view text, size_t at, size_t units) {
    const Reached back = reach_behind(text, at, units), ahead = reach_ahead(text, at, units);
    return {back.at, ahead.at, std::min(back.seen_from, ahead.seen_from), std::max(back.seen_to, ahead.seen_to)};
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
