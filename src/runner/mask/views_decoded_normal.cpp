// What a view becomes read otherwise than through escapes: its bytes that
// are not UTF-8 as Latin-1, its white space collapsed, its normal forms.

#include "runner/mask/views_decoded_out.hpp"
#include "runner/mask/views_decoded.hpp"

#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "runner/mask/secrets_forms.hpp"
#include "runner/mask/spelling_bytes.hpp"

namespace mendrel::decoders {

namespace {

// `k`, moved on past the blocks of eight ASCII bytes from it.
size_t past_ascii_blocks(std::string_view t, size_t k) {
    for (; k + 8 <= t.size(); k += 8) {
        uint64_t w;
        std::memcpy(&w, t.data() + k, 8);
        if (w & 0x8080808080808080ull) break;
    }
    return k;
}

// Where the first byte at or after `from` that starts no UTF-8 sequence
// is, or the size: ASCII eight bytes at a time.
size_t first_not_utf8(std::string_view t, size_t from = 0) {
    size_t k = from;
    while (k < t.size()) {
        k = past_ascii_blocks(t, k);
        if (k >= t.size()) break;
        if (static_cast<unsigned char>(t[k]) < 0x80) {
            ++k;
            continue;
        }
        const size_t start = k;
        if (!decode_char(t, k)) return start;
    }
    return t.size();
}

// Whether NFC and NFKC leave the character as it is: it is inert (they
// leave it whatever stands beside it), or a letter of Latin-1 (U+00C0 to
// U+00FF), which they change only with a mark after it, and a mark is
// never inert. ICU is asked once per character of the Basic Multilingual
// Plane.
bool stays_normal(char32_t c) {
    if (c >= 0xC0 && c <= 0xFF) return true;
    if (c > 0xFFFF) return unicode::normalization_inert(c);
    static std::array<std::atomic<uint8_t>, 0x10000> known{};  // 0 not asked yet, 1 inert, 2 not
    uint8_t seen = known[c].load(std::memory_order_relaxed);
    if (seen == 0) {
        seen = unicode::normalization_inert(c) ? 1 : 2;
        known[c].store(seen, std::memory_order_relaxed);
    }
    return seen == 1;
}

}  // namespace

void latin1_where_not_utf8(DecodedView& view) {
    size_t bad = first_not_utf8(view.text);
    if (bad == view.text.size()) return;
    DecodedView fixed = Spares::take(view.text.size() + 16);
    size_t pos = 0;
    for (;;) {
        // The UTF-8 up to the bad byte as it is, then the byte as Latin-1.
        fixed.text.append(view.text, pos, bad - pos);
        fixed.from.insert(fixed.from.end(), view.from.begin() + static_cast<long>(pos), view.from.begin() + static_cast<long>(bad));
        fixed.to.insert(fixed.to.end(), view.to.begin() + static_cast<long>(pos), view.to.begin() + static_cast<long>(bad));
        if (bad == view.text.size()) break;
        std::string bytes;
        utf8::append(bytes, static_cast<unsigned char>(view.text[bad]));
        for (char b : bytes) {
            fixed.text.push_back(b);
            fixed.from.push_back(view.from[bad]);
            fixed.to.push_back(view.to[bad]);
        }
        pos = bad + 1;
        bad = first_not_utf8(view.text, pos);
    }
    std::swap(view, fixed);
    Spares::give(std::move(fixed));
}

namespace {

// The bytes that may start a white-space character: ASCII white space, and
// the leads of those beyond ASCII.
constexpr std::array<bool, 256> kMaySpace = [] {
    std::array<bool, 256> t{};
    for (unsigned char b : {' ', '\t', '\n', '\v', '\f', '\r'}) t[b] = true;
    for (unsigned char b : {0xC2, 0xE1, 0xE2, 0xE3, 0xEF}) t[b] = true;
    return t;
}();

// The bytes of the white-space character at `k`, or 0: only the bytes
// kMaySpace holds start one, so only those are read further.
[[gnu::always_inline]] inline size_t space_at(std::string_view t, size_t k) {
    const auto b = static_cast<unsigned char>(t[k]);
    if (!kMaySpace[b]) return 0;
    return b < 0x80 ? 1 : spelling::wide_space_at(t, k);
}

}  // namespace

Out collapse_space(const DecodedView& in) {
    const std::string_view t = in.text;
    Out out(in);
    size_t k = 0;
    while (k < t.size()) {
        size_t end = k;
        while (end < t.size())
            if (const size_t n = space_at(t, end)) end += n;
            else break;
        if (end == k) {
            // The bytes up to the next white space, as they are.
            size_t run = k + 1;
            while (run < t.size() && !space_at(t, run)) ++run;
            out.pass(k, run);
            k = run;
            continue;
        }
        if (end == k + 1 && t[k] == ' ') out.pass(k);
        else out.put(" ", k, end);
        k = end;
    }
    return out;
}

}  // namespace mendrel::decoders

namespace mendrel {
bool may_start_space(unsigned char b) { return decoders::kMaySpace[b]; }
}  // namespace mendrel

namespace mendrel::decoders {

void collapse_runs(std::string_view t, std::vector<std::pair<size_t, size_t>>& out) {
    out.clear();
    const size_t n = t.size();
    // The run that starts at `at`, kept where collapse_space() changes it;
    // `k` is where the last run read ends.
    size_t k = 0;
    auto run_from = [&](size_t at) {
        if (at < k) return;  // inside the run before it
        size_t end = at;
        while (end < n)
            if (const size_t m = space_at(t, end)) end += m;
            else break;
        if (end == at) return;
        if (end != at + 1 || t[at] != ' ') out.emplace_back(at, end);
        k = end;
    };
    // A run collapse_space() changes starts with a byte kMaySpace holds
    // other than a space, or with a space before such a byte: the places
    // that may start one are told 64 at a time, without a branch per byte
    // (most bytes of most views start none, and a lone space changes
    // nothing), and only those are read.
    size_t at = 0;
#if defined(__SSE2__)
    // The bytes kMaySpace holds, and the spaces, of the 16 from `p`, as
    // bits.
    auto marks16 = [](const char* p, uint32_t& space) -> uint32_t {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i sp = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
        // "\t" to "\r", and 0xE1 to 0xE3: a byte at most `most` past
        // `first` (the difference taken unsigned).
        auto within = [&](char first, char most) {
            const __m128i past = _mm_sub_epi8(v, _mm_set1_epi8(first));
            return _mm_cmpeq_epi8(_mm_subs_epu8(past, _mm_set1_epi8(most)), _mm_setzero_si128());
        };
        const __m128i may = _mm_or_si128(
            _mm_or_si128(sp, within('\t', 4)),
            _mm_or_si128(within(static_cast<char>(0xE1), 2),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xEF))))));
        space = static_cast<uint32_t>(_mm_movemask_epi8(sp));
        return static_cast<uint32_t>(_mm_movemask_epi8(may));
    };
    for (; at + 65 <= n; at += 64) {
        uint64_t may = 0, space = 0;
        for (size_t j = 0; j < 64; j += 16) {
            uint32_t s = 0;
            may |= uint64_t{marks16(t.data() + at + j, s)} << j;
            space |= uint64_t{s} << j;
        }
        if (may == 0) continue;
        const bool next_may = kMaySpace[static_cast<unsigned char>(t[at + 64])];
        const uint64_t after = may >> 1 | uint64_t{next_may} << 63;
        for (uint64_t starts = (may & ~space) | (space & after); starts != 0; starts &= starts - 1)
            run_from(at + static_cast<size_t>(std::countr_zero(starts)));
    }
#endif
    for (; at < n; ++at) run_from(at);
}

bool may_collapse(std::string_view t) {
    for (size_t k = 0; k < t.size(); ++k) {
        const auto b = static_cast<unsigned char>(t[k]);
        if ((b >= 0x09 && b <= 0x0D) || (b == ' ' && k + 1 < t.size() && t[k + 1] == ' ')) return true;
        // The white space beyond ASCII starts with one of these bytes
        // (U+00A0, U+1680, U+2000 to U+205F, U+3000, U+FEFF).
        if (b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3 || b == 0xEF) {
            size_t next = k;
            if (const auto c = decode_char(t, next); c && is_js_space(*c)) return true;
        }
    }
    return false;
}

void normal_stretches(std::string_view t, Stretches& out) {
    constexpr size_t kJoin = 64;
    out.clear();
    size_t last_ascii = SIZE_MAX;  // the last ASCII byte seen
    bool open = false, end_found = false;
    size_t begin = 0, end = 0;
    size_t k = 0;
    while (k < t.size()) {
        if (static_cast<unsigned char>(t[k]) < 0x80) {
            if (open && !end_found) {
                end = k;
                end_found = true;
            }
            // The ASCII bytes after it, eight at a time.
            k = past_ascii_blocks(t, k + 1);
            last_ascii = k - 1;
            continue;
        }
        const size_t start = k;
        const auto c = decode_char(t, k);
        if (!c) {
            k = start + 1;
            continue;
        }
        if (stays_normal(*c)) continue;
        const size_t from = last_ascii == SIZE_MAX ? 0 : last_ascii;
        if (open && end_found && from > end + kJoin) {
            out.emplace_back(begin, end);
            open = false;
        }
        if (!open) {
            open = true;
            begin = from;
        }
        end_found = false;
    }
    if (open) out.emplace_back(begin, end_found ? end : t.size());
}

Out normal_form(const DecodedView& in, unicode::NormalForm form, const Stretches& stretches) {
    Out out(in);
    const std::string_view t = in.text;
    size_t done = 0;
    for (const auto& [begin, end] : stretches) {
        out.pass(done, begin);
        const std::string_view part = t.substr(begin, end - begin);
        unicode::normalize_pieces(part, form, [&](size_t b, size_t e, std::string_view normal) {
            if (normal.data() == part.data() + b) out.pass(begin + b, begin + e);
            else out.put(normal, begin + b, begin + e);
        });
        done = end;
    }
    out.pass(done, t.size());
    return out;
}

}  // namespace mendrel::decoders
