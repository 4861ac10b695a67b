#include "runner/mask/views_decoded.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <unordered_set>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/unicode_text.hpp"
#include "core/heavy_pool.hpp"
#include "core/locked.hpp"
#include "core/work_parts.hpp"
#include "runner/mask/escape_syntax.hpp"
#include "runner/mask/pass_spelled_stretches.hpp"
#include "runner/mask/views_decoded_out.hpp"

namespace mendrel::decoders {

namespace {

using namespace escape_syntax;

// How many decoders may read one after another (a value percent-encoded
// three times, JSON in a JSON string in a URL), and in how many ways one
// place may be read: a hostile text full of escapes costs a bounded amount.
constexpr int kMaxDepth = 3;
constexpr size_t kMostReadings = 64;
// Fewer for a long place: each view of it holds nine bytes per byte.
constexpr size_t kLongPlace = kLongStretch;
constexpr size_t kMostLongReadings = 12;
// Windows are decoded in pieces of about this many bytes, each overlapping
// the next, so that no view of a huge text is held at once.
constexpr size_t kPiece = 64 * 1024;

bool has_byte(std::string_view t, char c) { return std::memchr(t.data(), c, t.size()) != nullptr; }

// The decoders that read escapes, each with the byte its escapes start with.
// (CSS escapes are read together with the JavaScript ones CSS does not
// spell: a CSS serialiser writes neither \n nor \x nor \u.) Quoted-printable
// is read twice: every "=XX" an escape, and with the "=" after a name as
// text, since a value after "v=" that starts with two hex digits would
// otherwise lose them to an escape. Two more read every family at once
// (with a backslash as JavaScript, or as CSS), so that escapes of any
// number of families side by side are one reading, not one per family.
enum class Decoder { percent, percent_plus, js, html, js_css, qp, qp_names, mixed_js, mixed_css };
constexpr Decoder kDecoders[] = {Decoder::percent, Decoder::percent_plus, Decoder::js,       Decoder::html,
                                 Decoder::js_css,  Decoder::qp,           Decoder::qp_names, Decoder::mixed_js,
                                 Decoder::mixed_css};

// Whether some escape the decoder reads starts at `k`.
bool escape_starts(Decoder d, std::string_view t, size_t k) {
    switch (d) {
        case Decoder::percent:
        case Decoder::percent_plus:
            return t[k] == '%' && (is_hex(t, k + 1, 2) || (k + 1 < t.size() && (t[k + 1] == 'u' || t[k + 1] == 'U')));
        case Decoder::js:
        case Decoder::js_css: return t[k] == '\\' && k + 1 < t.size();
        case Decoder::html: return t[k] == '&' && k + 1 < t.size() && (t[k + 1] == '#' || is_ascii_alpha(t[k + 1]));
        case Decoder::qp:
            return t[k] == '=' && (is_hex(t, k + 1, 2) || (k + 1 < t.size() && (t[k + 1] == '?' || t[k + 1] == '\r' || t[k + 1] == '\n')));
        case Decoder::qp_names: return t[k] == '=' && is_hex(t, k + 1, 2) && ends_name(t, k);
        case Decoder::mixed_js:
        case Decoder::mixed_css: return false;
    }
    return false;
}

bool may_read(Decoder d, std::string_view t) {
    if (d == Decoder::mixed_js || d == Decoder::mixed_css) {
        // Only where escapes of two families or more stand: else it reads
        // as that family's own reader does. As CSS only with a backslash.
        const bool backslash = may_read(Decoder::js, t);
        if (d == Decoder::mixed_css && !backslash) return false;
        return may_read(Decoder::percent, t) + backslash + may_read(Decoder::html, t) + may_read(Decoder::qp, t) >= 2;
    }
    static constexpr char kFirst[] = {'%', '%', '\\', '&', '\\', '=', '='};
    const char first = kFirst[static_cast<int>(d)];
    // A form's "+" is a space with or without escapes beside it.
    if (d == Decoder::percent_plus) return has_byte(t, '+');
    for (const char* at = static_cast<const char*>(std::memchr(t.data(), first, t.size())); at;) {
        const auto k = static_cast<size_t>(at - t.data());
        if (escape_starts(d, t, k)) return true;
        at = k + 1 < t.size() ? static_cast<const char*>(std::memchr(at + 1, first, t.size() - k - 1)) : nullptr;
    }
    return false;
}

Out run(Decoder d, const DecodedView& in) {
    using std::string_view;
    switch (d) {
        case Decoder::percent:
            return decode_with(in, "%", true, [](string_view t, size_t k, Out& o) { return percent_escape(t, k, o, false); });
        case Decoder::percent_plus:
            return decode_with(in, "%+", true, [](string_view t, size_t k, Out& o) { return percent_escape(t, k, o, true); });
        case Decoder::js:
            return decode_with(in, "\\", false, [](string_view t, size_t k, Out& o) { return js_escape(t, k, o); });
        case Decoder::html: return decode_with(in, "&", false, html_escape);
        case Decoder::js_css:
            return decode_with(in, "\\", false, [](string_view t, size_t k, Out& o) { return css_escape(t, k, o, true); });
        case Decoder::qp:
            return decode_with(in, "=", true, [](string_view t, size_t k, Out& o) { return qp_escape(t, k, o, false); });
        case Decoder::qp_names:
            return decode_with(in, "=", true, [](string_view t, size_t k, Out& o) { return qp_escape(t, k, o, true); });
        case Decoder::mixed_js:
            return decode_with(in, "%\\&=", true, [](string_view t, size_t k, Out& o) { return mixed_escape(t, k, o, false); });
        case Decoder::mixed_css:
            return decode_with(in, "%\\&=", true, [](string_view t, size_t k, Out& o) { return mixed_escape(t, k, o, true); });
    }
    return Out(in);
}

// A stretch where some reading may spell a text searched for (in the
// original text's bytes), and the readings of it found so far: what a view
// holds of the bytes that came from it.
struct Place {
    size_t begin, end;
    size_t most;  // the readings it may have
    std::unordered_set<uint64_t> readings;
};

// A hash of `bytes` that tells one view or reading from another: a view
// whose hash one given before has is not searched again.
//
// The views are decoded from a page's bytes, so the hash is keyed, with a
// key drawn for the process: a page that could write two views of one
// hash would have the second, and a secret in it, skipped. (With fixed
// constants, the multiply-and-rotate lanes this used are inverted in a few
// lines, and two texts of one hash written at will.) Where the processor
// has AES rounds, as nearly every x86-64 one has, each lane takes sixteen
// bytes a block, and two rounds (the second keyed) stand between a block and
// the next one's bytes; the lanes are folded through rounds too, so no
// difference written into two blocks or two lanes cancels out without the
// key. That also reads three to four times fewer instructions a byte than
// the lanes did, and the views of a long window are hashed many times over.
// Elsewhere, the multiply-and-rotate lanes, started from the key.
struct HashKey {
    alignas(16) uint64_t words[16];
    HashKey() {
        std::random_device device;
        for (uint64_t& w : words) w = (uint64_t{device()} << 32) ^ device();
    }
};

const HashKey& hash_key() {
    static const HashKey key;
    return key;
}

#if defined(__x86_64__)
// One block of sixteen bytes into a lane: a round with them, and a keyed one.
[[gnu::target("aes"), gnu::always_inline]] inline __m128i block(__m128i lane, __m128i bytes16, __m128i round_key) {
    return _mm_aesenc_si128(_mm_aesenc_si128(lane, bytes16), round_key);
}

[[gnu::target("aes,sse4.1")]] uint64_t bytes_hash_aes(std::string_view bytes, const HashKey& key) {
    const auto* k = reinterpret_cast<const __m128i*>(key.words);
    const size_t n = bytes.size();
    const char* p = bytes.data();
    const __m128i length = _mm_set1_epi64x(static_cast<long long>(n));
    __m128i a = _mm_xor_si128(_mm_load_si128(k), length), b = _mm_load_si128(k + 1), c = _mm_load_si128(k + 2),
            d = _mm_load_si128(k + 3);
    const __m128i ka = _mm_load_si128(k + 4), kb = _mm_load_si128(k + 5), kc = _mm_load_si128(k + 6),
                  kd = _mm_load_si128(k + 7);
    auto at = [&](size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)); };
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        a = block(a, at(i), ka);
        b = block(b, at(i + 16), kb);
        c = block(c, at(i + 32), kc);
        d = block(d, at(i + 48), kd);
    }
    for (; i + 16 <= n; i += 16) a = block(a, at(i), ka);
    if (i < n) {
        alignas(16) char tail[16] = {};
        std::memcpy(tail, p + i, n - i);
        b = block(b, _mm_load_si128(reinterpret_cast<const __m128i*>(tail)), kb);
    }
    __m128i h = _mm_aesenc_si128(_mm_aesenc_si128(a, b), _mm_aesenc_si128(c, d));
    h = _mm_aesenc_si128(h, ka);
    h = _mm_aesenc_si128(h, kb);
    h = _mm_aesenclast_si128(h, length);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(h)) ^ static_cast<uint64_t>(_mm_extract_epi64(h, 1));
}
#endif

uint64_t bytes_hash_lanes(std::string_view bytes, const HashKey& key) {
    constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    auto mix = [](uint64_t h, uint64_t w) { return std::rotl(h ^ (w * 0xFF51AFD7ED558CCDull), 31) * kOdd; };
    auto word_at = [&](size_t i) {
        uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        return w;
    };
    const size_t n = bytes.size();
    uint64_t a = n * kOdd ^ key.words[0], b = key.words[1], c = key.words[2], d = key.words[3];
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a = mix(a, word_at(i));
        b = mix(b, word_at(i + 8));
        c = mix(c, word_at(i + 16));
        d = mix(d, word_at(i + 24));
    }
    for (; i + 8 <= n; i += 8) a = mix(a, word_at(i));
    uint64_t tail = 0;
    if (i < n) std::memcpy(&tail, bytes.data() + i, n - i);
    b = mix(b, tail ^ (n - i));
    uint64_t h = mix(mix(a, b) ^ key.words[4], mix(c, d) ^ key.words[5]);
    // The finish of MurmurHash3: every bit of the lanes moves every bit.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

bool aes_usable() {
#if defined(__x86_64__)
    static const bool usable = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    return usable;
#else
    return false;
#endif
}

uint64_t bytes_hash(std::string_view bytes) { return view_bytes_hash(bytes, aes_usable()); }

// What `view` holds of the place: its bytes that came from the place's.
uint64_t reading_of(const DecodedView& view, const Place& place) {
    const auto first = static_cast<size_t>(std::upper_bound(view.to.begin(), view.to.end(), place.begin) - view.to.begin());
    auto last = static_cast<size_t>(std::lower_bound(view.from.begin(), view.from.end(), place.end) - view.from.begin());
    last = std::max(first, last);
    // With where each byte came from: an escape across the place's edge
    // read or not reads it otherwise, though its bytes may be the same.
    auto bytes_of = [&](const ViewPositions& v) {
        return std::string_view(reinterpret_cast<const char*>(v.data() + first), (last - first) * sizeof(uint32_t));
    };
    uint64_t h = bytes_hash(std::string_view(view.text).substr(first, last - first));
    h = h * 0x9E3779B97F4A7C15ull ^ bytes_hash(bytes_of(view.from));
    return h * 0x9E3779B97F4A7C15ull ^ bytes_hash(bytes_of(view.to));
}

// The views of one window (given as a view of itself) that read one of its
// places in a way no view before it did: a decoder that changes only what
// stands around the places (escapes of other families before a value)
// makes no view, and costs nothing deeper, so whether a place is read some
// way does not depend on what stands beside it. Each place is read in up
// to kMostReadings ways, a long one in kMostLongReadings, the shallower
// readings first.
void window_views(DecodedView window, std::vector<Place> places, const ViewSearch& search,
                  const std::function<void(const DecodedView&)>& each) {
    const bool spaces = search.spaces;
    const int separator = search.separator;
    const size_t spaced_reach =
        search.spaced_reach > 0 ? std::min(search.spaced_reach, search.reach) : search.reach;
    std::unordered_set<uint64_t> emitted;  // the texts of the views given
    // The places read in fewer ways than they may be: once there are
    // none, no view is fresh, and none is made.
    size_t open = 0;
    for (const Place& p : places) open += p.readings.size() < p.most;
    auto fresh = [&](const DecodedView& view) {
        bool any = false;
        for (Place& p : places)
            if (p.readings.size() < p.most && p.readings.insert(reading_of(view, p)).second) {
                any = true;
                open -= p.readings.size() == p.most;
            }
        return any;
    };
    auto give = [&](const DecodedView& view) {
        if (emitted.insert(bytes_hash(view.text)).second) each(view);
    };
    // Each reading with its white space collapsed (a decoded tab or line
    // feed, as the page-text readers show them), and each reading and the
    // window itself in the two normal forms.
    Stretches stretches, runs;
    auto give_all = [&](const DecodedView& view, bool own) {
        if (!own) give(view);
        // Where a text searched for holds a space, tabs, line breaks and
        // runs of white space read as one space too (the text as it
        // stands included). Where none does, a collapsed view holds
        // nothing its view does not: a text with no space found in it
        // lies in bytes the collapse passed as they are.
        //
        // Nor does it further than such a text's length from every run
        // the collapse changes: a text found there holds only bytes the
        // collapse passed as they are, and the view itself holds it where
        // it came from. Where a byte that no text searched for holds is
        // known, only the bytes that close about the runs are collapsed
        // and read: the stretches of them (runs close together in one),
        // one after another in one view, with that byte between each two,
        // so that no text is found across two.
        if (spaces && separator < 0) {
            if (may_collapse(view.text)) {
                Out out = collapse_space(view);
                if (out.changed) give(out.view());
            }
        } else if (spaces) {
            collapse_runs(view.text, runs);
            const size_t n = view.text.size();
            // A text found that holds the space a run becomes has the
            // bytes right about the run right about a space of its own, or
            // starts (or ends) with that space.
            if (search.before_space && search.after_space) {
                const auto& before = *search.before_space;
                const auto& after = *search.after_space;
                std::erase_if(runs, [&](const std::pair<size_t, size_t>& run) {
                    const bool may_before =
                        before[256] || (run.first > 0 && before[static_cast<unsigned char>(view.text[run.first - 1])]);
                    const bool may_after =
                        after[256] || (run.second < n && after[static_cast<unsigned char>(view.text[run.second])]);
                    return !may_before || !may_after;
                });
            }
            if (!runs.empty()) {
                DecodedView about = Spares::take(std::min(n, runs.size() * (2 * spaced_reach + 8)));
                auto append = [&](size_t begin, size_t end) {
                    if (!about.text.empty()) {
                        about.text.push_back(static_cast<char>(separator));
                        about.from.push_back(view.from[begin]);
                        about.to.push_back(view.from[begin]);
                    }
                    about.text.append(view.text, begin, end - begin);
                    about.from.insert(about.from.end(), view.from.begin() + static_cast<std::ptrdiff_t>(begin),
                                      view.from.begin() + static_cast<std::ptrdiff_t>(end));
                    about.to.insert(about.to.end(), view.to.begin() + static_cast<std::ptrdiff_t>(begin),
                                    view.to.begin() + static_cast<std::ptrdiff_t>(end));
                };
                for (size_t i = 0; i < runs.size();) {
                    const size_t begin = runs[i].first > spaced_reach ? runs[i].first - spaced_reach : 0;
                    size_t end = runs[i].second;
                    for (++i; i < runs.size() && runs[i].first - end <= 2 * spaced_reach; ++i) end = runs[i].second;
                    append(begin, std::min(n, end + spaced_reach));
                }
                {
                    Out out = collapse_space(about);
                    if (out.changed) give(out.view());
                }
                Spares::give(std::move(about));
            }
        }
        normal_stretches(view.text, stretches);
        if (stretches.empty()) return;
        for (auto form : {unicode::NormalForm::nfc, unicode::NormalForm::nfkc}) {
            Out out = normal_form(view, form, stretches);
            if (out.changed) give(out.view());
        }
    };
    emitted.insert(bytes_hash(window.text));
    fresh(window);
    give_all(window, true);
    // Where the readings the places may have are spent, each of the two
    // decoders that read every family at once is still read two and three
    // times in a row: such a chain reads three layers that each mix the
    // families, which the shallower readings (and those of the escapes
    // beside a value) spend the budget before. Two chains of three views
    // at most, none for a long window (each of whose views holds nine
    // bytes per byte) nor for a piece that holds no place: the cost stays
    // bounded.
    auto given_all = [&](const DecodedView& view) {
        if (!emitted.contains(bytes_hash(view.text))) give_all(view, false);
    };
    auto mixed_chains = [&](const DecodedView& from) {
        for (Decoder d : {Decoder::mixed_js, Decoder::mixed_css}) {
            DecodedView cur;
            {
                Out one = run(d, from);
                if (!one.changed) continue;
                given_all(one.view());
                cur = std::move(one.view());
            }
            for (int depth = 2; depth <= kMaxDepth; ++depth) {
                DecodedView made;
                {
                    Out deeper = run(d, cur);
                    if (!deeper.changed) break;
                    given_all(deeper.view());
                    made = std::move(deeper.view());
                }
                Spares::give(std::move(cur));
                cur = std::move(made);
            }
            Spares::give(std::move(cur));
        }
    };
    std::vector<DecodedView> level, next;
    auto read_deeper = [&](const DecodedView& v, int depth) {
        for (Decoder d : kDecoders) {
            if (open == 0) return;
            if (!may_read(d, v.text)) continue;
            Out out = run(d, v);
            if (!out.changed || !fresh(out.view())) continue;
            give_all(out.view(), false);
            if (depth < kMaxDepth) next.push_back(std::move(out.view()));
        }
    };
    read_deeper(window, 1);
    for (int depth = 2; depth <= kMaxDepth && open > 0; ++depth) {
        std::swap(level, next);
        for (DecodedView& v : next) Spares::give(std::move(v));
        next.clear();
        for (const DecodedView& v : level) read_deeper(v, depth);
    }
    const bool long_window = std::any_of(places.begin(), places.end(), [](const Place& p) { return p.most < kMostReadings; });
    if (open == 0 && !places.empty() && !long_window && may_read(Decoder::mixed_js, window.text)) mixed_chains(window);
    Spares::give(std::move(window));
    for (DecodedView& v : level) Spares::give(std::move(v));
    for (DecodedView& v : next) Spares::give(std::move(v));
}

// The bytes that start an escape a decoder may read; with `plus`, a form's
// "+" too.
constexpr std::array<bool, 256> triggers(bool plus) {
    std::array<bool, 256> t{};
    t['%'] = t['\\'] = t['&'] = t['='] = true;
    t['+'] = plus;
    for (size_t b = 0x80; b < 256; ++b) t[b] = true;
    return t;
}
constexpr std::array<bool, 256> kTriggers = triggers(false);
constexpr std::array<bool, 256> kTriggersPlus = triggers(true);

// The bytes of a soft line break or a line continuation written with
// `lead` at `k`, before `end`, or 0.
size_t line_break_after(std::string_view text, size_t k, size_t end, char lead) {
    return k < end && text[k] == lead ? line_break_at(text.substr(0, end), k) : 0;
}

// The bytes of `text` from `begin` on, up to `end` or until the view
// holds `most` bytes, as a view of themselves that counts what escapes
// decode to rather than the bytes they take: a numeric escape padded with
// zeros (`&#x0000004b;`, `&#00075;`, `\u{0000004b}`) without them, and the
// white space between two MIME words as one blank. What is left out still
// belongs to its escape: a decoder reads the escape from its first byte to
// its last, so what it makes of it covers them all. `read_end` is where
// the bytes read end. Empty MIME words between two words are left out
// with the white space around them.
//
// Any other run of more than twice `zeros_kept` zeros keeps that many at
// each end: the padding of an escape that an escape writes
// (`%26%23x00…0051%3B`), which only a decoder further down reads as one.
// What that changes of no reading: a numeric escape's leading zeros do
// not change its value, one of fixed width takes six digits at most, and
// a text searched for with fewer zeros in a row than `zeros_kept` less six
// reads across no zeros left out.
//
// So does a run of more than twice `breaks_kept` soft line breaks ("=\r\n")
// or line continuations ("\\\n"), each of which reads as nothing: the
// escape before it reads on past it as past one, and a text searched for
// holds fewer of them in a row.
//
// squeeze_into() writes to `out`: the view itself (ViewSink), or only how
// many bytes it holds and where one of them came from (CountSink).
template <class Sink>
void squeeze_into(Sink& out, std::string_view text, size_t begin, size_t end, size_t most, size_t zeros_kept,
                  size_t breaks_kept, size_t& read_end) {
    auto keep = [&](size_t from, size_t to) { out.keep(from, to); };
    // Past the zeros that pad the digits from `at` on, one kept where no
    // other digit follows them.
    auto skip_zeros = [&](size_t at, bool hex) {
        size_t j = at;
        while (j < end && text[j] == '0') ++j;
        const bool digit_follows = j < end && (hex ? hex_value(text[j]) >= 0 : (text[j] >= '0' && text[j] <= '9'));
        return digit_follows || j == at ? j : j - 1;
    };
    size_t k = begin;
    while (k < end && out.size() < most) {
        const char c = text[k];
        if (c != '&' && c != '\\' && c != '=') {
            size_t run = k;
            bool squeezed = false;
            while (run < end && run - k < most && text[run] != '&' && text[run] != '\\' && text[run] != '=') {
                if (text[run] != '0') {
                    ++run;
                    continue;
                }
                size_t zeros_end = run + 1;
                while (zeros_end < end && text[zeros_end] == '0') ++zeros_end;
                if (zeros_end - run > 2 * zeros_kept) {
                    keep(k, run + zeros_kept);
                    k = zeros_end - zeros_kept;
                    squeezed = true;
                    break;
                }
                run = zeros_end;
            }
            if (!squeezed) {
                keep(k, run);
                k = run;
            }
            continue;
        }
        if (const size_t first = line_break_after(text, k, end, c)) {
            // The run of breaks written with this byte: where its
            // `breaks_kept`-th ends, and where the last `breaks_kept` begin.
            size_t count = 0, j = k;
            for (size_t b = first; b; b = line_break_after(text, j, end, c)) {
                j += b;
                ++count;
            }
            if (count > 2 * breaks_kept) {
                size_t head = k, tail = k;
                for (size_t i = 0; i < count - breaks_kept; ++i) {
                    tail += line_break_after(text, tail, end, c);
                    if (i + 1 == breaks_kept) head = tail;
                }
                keep(k, head);
                k = tail;
            } else {
                keep(k, j);
                k = j;
            }
            continue;
        }
        if (c == '&' && k + 2 < end && text[k + 1] == '#') {
            const bool hex = text[k + 2] == 'x' || text[k + 2] == 'X';
            const size_t digits = k + (hex ? 3 : 2);
            keep(k, std::min(digits, end));
            k = std::min(digits, end);
            k = skip_zeros(k, hex);
            continue;
        }
        if (c == '\\' && k + 2 < end && text[k + 1] == 'u' && text[k + 2] == '{') {
            keep(k, k + 3);
            k = skip_zeros(k + 3, true);
            continue;
        }
        if (c == '=') {
            if (auto word = q_word_at(text, k); word && word->end <= end) {
                keep(k, word->end);
                k = word->end;
                // Empty words between it and a word that follows them read
                // as nothing, as the white space between words does.
                auto next = next_word_after(text, k);
                while (next && *next <= end) {
                    const auto empty = q_word_at(text, *next);
                    if (!empty || empty->text_begin != empty->text_end) break;
                    const auto after = next_word_after(text, empty->end);
                    if (!after || *after > end) break;
                    next = after;
                }
                if (next && *next <= end && *next - k > 1) {
                    out.blank(k, *next);
                    k = *next;
                }
                continue;
            }
        }
        keep(k, k + 1);
        ++k;
    }
    read_end = k;
}

// The view itself, its buffers sized ahead of what is written (as Out
// sizes a decoded view's) and cut to it at the end; bytes kept one right
// after another are written at once.
struct ViewSink {
    std::string_view text;
    DecodedView& v;
    size_t n = 0;                         // bytes written (the buffers hold room for more)
    size_t held_begin = 0, held_end = 0;  // bytes kept and not written yet
    size_t size() const { return n + (held_end - held_begin); }
    void keep(size_t from, size_t to) {
        if (to <= from) return;
        if (held_end == from && held_end > held_begin) {
            held_end = to;
            return;
        }
        write_held();
        held_begin = from;
        held_end = to;
    }
    // The white space between two MIME words, as one blank.
    void blank(size_t from, size_t to) {
        write_held();
        room(1);
        v.text[n] = ' ';
        v.from[n] = static_cast<uint32_t>(from);
        v.to[n] = static_cast<uint32_t>(to);
        ++n;
    }
    // The view as written.
    void finish() {
        write_held();
        v.text.resize(n);
        v.from.resize(n);
        v.to.resize(n);
    }

private:
    void room(size_t more) {
        const size_t sized = v.text.size();
        if (n + more <= sized) return;
        const size_t grown = std::max({n + more, 2 * sized, v.text.capacity(), v.from.capacity(), v.to.capacity()});
        v.text.resize(grown);
        v.from.resize(grown);
        v.to.resize(grown);
    }
    void write_held() {
        const size_t len = held_end - held_begin;
        if (len == 0) return;
        room(len);
        std::memcpy(v.text.data() + n, text.data() + held_begin, len);
        uint32_t* from = v.from.data() + n;
        uint32_t* to = v.to.data() + n;
        const auto first = static_cast<uint32_t>(held_begin);
        for (size_t i = 0; i < len; ++i) {
            from[i] = first + static_cast<uint32_t>(i);
            to[i] = first + static_cast<uint32_t>(i) + 1;
        }
        n += len;
        held_begin = held_end = 0;
    }
};

// The bytes a squeezed view holds, and where its `wanted`-th came from
// (SIZE_MAX while it holds no more than that).
struct CountSink {
    size_t wanted;
    size_t n = 0, at = SIZE_MAX;
    size_t size() const { return n; }
    void keep(size_t from, size_t to) {
        if (at == SIZE_MAX && wanted < n + (to - from)) at = from + (wanted - n);
        n += to - from;
    }
    void blank(size_t from, size_t) {
        if (at == SIZE_MAX && wanted == n) at = from;
        ++n;
    }
};

DecodedView squeezed_view(std::string_view text, size_t begin, size_t end, size_t most, size_t zeros_kept,
                          size_t breaks_kept, size_t& read_end) {
    DecodedView v = Spares::take(std::min(end - begin, most + 16));
    ViewSink sink{text, v};
    squeeze_into(sink, text, begin, end, most, zeros_kept, breaks_kept, read_end);
    sink.finish();
    return v;
}

// Where the `wanted`-th byte of squeezed_view(text, begin, end, most, ...)
// came from, SIZE_MAX where it holds no more than `wanted` bytes: told
// without making the view.
size_t squeezed_byte_from(std::string_view text, size_t begin, size_t end, size_t most, size_t zeros_kept,
                          size_t breaks_kept, size_t wanted, size_t& read_end) {
    CountSink sink{wanted};
    squeeze_into(sink, text, begin, end, most, zeros_kept, breaks_kept, read_end);
    return sink.at;
}

}  // namespace

}  // namespace mendrel::decoders

namespace mendrel {

// Where the first byte at or after `from` that may start an escape (with
// `plus`, or a "+") is, or the text's size: eight bytes at a time where
// none is.
template <bool plus>
size_t next_trigger(std::string_view text, size_t from) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    auto zero_byte = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    size_t k = from;
    for (; k + 8 <= text.size(); k += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + k, 8);
        if ((w & kHigh) || zero_byte(w ^ (kOnes * '%')) || zero_byte(w ^ (kOnes * '\\')) ||
            zero_byte(w ^ (kOnes * '&')) || zero_byte(w ^ (kOnes * '=')) || (plus && zero_byte(w ^ (kOnes * '+'))))
            break;
    }
    const auto& wanted = plus ? decoders::kTriggersPlus : decoders::kTriggers;
    for (; k < text.size(); ++k)
        if (wanted[static_cast<unsigned char>(text[k])]) return k;
    return text.size();
}

uint64_t view_bytes_hash(std::string_view bytes, bool aes) {
    using namespace decoders;
#if defined(__x86_64__)
    if (aes) return bytes_hash_aes(bytes, hash_key());
#else
    (void)aes;  // no AES rounds to read with
#endif
    return bytes_hash_lanes(bytes, hash_key());
}

bool view_hash_aes_usable() { return decoders::aes_usable(); }

bool may_hold_escapes(std::string_view text, bool plus) {
    if (!plus) return next_trigger<false>(text, 0) < text.size();
    return next_trigger<true>(text, 0) < text.size() || decoders::may_collapse(text);
}

void for_each_decoded_view(std::string_view text, const ViewSearch& search,
                           const std::function<void(const DecodedView&)>& each) {
    ViewSearch one = search;
    one.parts = 1;
    for_each_decoded_view(text, one, [&](size_t, const DecodedView& view) { each(view); });
}

void for_each_decoded_view(std::string_view text, const ViewSearch& search,
                           const std::function<void(size_t part, const DecodedView&)>& each) {
    using namespace decoders;
    const size_t reach = search.reach;
    if (!search.spelling) return;
    // A window of the text to decode, with the stretches in it as places
    // to read.
    struct Window {
        size_t begin, end;
        std::vector<Place> places;
    };
    // A long window is read in overlapping pieces, counted in what its
    // escapes decode to: an escaped value that one piece cuts lies whole in
    // the next. The overlap holds at least eight bytes for each byte
    // searched for (escapes of escapes).
    const size_t overlap = std::min<size_t>(8 * reach + 64, kPiece);
    const size_t zeros_kept = search.zeros + 8;
    // A piece is squeezed to at most `most` bytes, kPiece of its own and
    // the overlap into the next: the pieces found below and the pieces
    // decoded are squeezed alike.
    const size_t most = kPiece + overlap, breaks_kept = reach / 2 + 2;
    auto squeeze = [&](size_t at, size_t end, size_t& read_end) {
        read_end = end;
        return squeezed_view(text, at, end, most, zeros_kept, breaks_kept, read_end);
    };
    // The piece of `window` from `at`, decoded with the places in it.
    auto decode_piece = [&](const Window& window, size_t at, size_t part) {
        const std::function<void(const DecodedView&)> in_part = [&](const DecodedView& view) { each(part, view); };
        size_t read_end = window.end;
        DecodedView piece = squeeze(at, window.end, read_end);
        std::vector<Place> in_piece;
        for (const Place& p : window.places)
            if (p.end > at && p.begin < read_end) in_piece.push_back(p);
        window_views(std::move(piece), std::move(in_piece), search, in_part);
    };
    // Only the stretches where some reading may spell a text searched for
    // are decoded, each with room around it for the decoders to find their
    // footing; a stretch reaches as far as what its escapes spell, however
    // far past them that is.
    // The pass in one part per thread of the lane at most: its parts each
    // follow what they start past their ends, so more of them read more.
    const size_t pass_parts = std::min(search.parts, heavy_threads());
    std::vector<Stretch> spelled, followed;
    if (!search.whole) spelled = stretches_that_may_spell(text, *search.spelling, search.walked, pass_parts, &followed);
    else if (!search.spelling->empty() && !text.empty()) spelled.push_back(Stretch{0, text.size()});
    const size_t margin = reach + 64;
    std::vector<Window> windows;
    size_t next_followed = 0;
    for (const Stretch& s : spelled) {
        const size_t b = s.begin > margin ? s.begin - margin : 0;
        const size_t e = std::min(text.size(), s.end + margin);
        const bool long_place = s.end - s.begin > kLongPlace;
        const Place place{s.begin, s.end, long_place ? kMostLongReadings : kMostReadings, {}};
        if (!windows.empty() && b <= windows.back().end) {
            windows.back().end = std::max(windows.back().end, e);
        } else {
            windows.push_back(Window{b, e, {}});
        }
        windows.back().places.push_back(place);
        // A long stretch is read in fewer ways, or escapes that spell
        // nothing would cost without bound; but where, inside it, a reading
        // the pass followed spells a pattern, that stretch is a place of its
        // own, read in as many ways as a short one: the ways the rest of the
        // long one is read in do not use up its own.
        for (; next_followed < followed.size() && followed[next_followed].begin < s.end; ++next_followed) {
            const Stretch& f = followed[next_followed];
            if (long_place && f.begin >= s.begin) windows.back().places.push_back(Place{f.begin, f.end, kMostReadings, {}});
        }
    }
    // The pieces to decode, each where it starts in its window: a window
    // whose bytes may squeeze to more than a piece is squeezed here once to
    // find where each of its pieces starts (the next starts where one's
    // kPiece-th byte came from), so that one long window, too, is decoded
    // by as many threads as the parts allow.
    struct Piece {
        size_t window, at, next;
    };
    //
    // The pieces of a window longer than a region are found in its regions
    // at once, each region's from the region's own first byte: the last
    // piece of one ends where the next region begins, and holds no more
    // than kPiece bytes before it, so that each piece still reads as far
    // as the overlap into the next. The regions are the same for any
    // number of parts.
    constexpr size_t kRegion = 16 * kPiece;
    std::vector<Piece> pieces;
    for (size_t w = 0; w < windows.size(); ++w) {
        const size_t begin = windows[w].begin, end = windows[w].end;
        if (end - begin <= most) {
            pieces.push_back(Piece{w, begin, end});
            continue;
        }
        const size_t regions = (end - begin + kRegion - 1) / kRegion;
        std::vector<std::vector<Piece>> found(regions);
        auto find_in = [&](size_t r) {
            const size_t region_end = std::min(end, begin + (r + 1) * kRegion);
            for (size_t at = begin + r * kRegion; at < region_end;) {
                size_t read_end = end;
                const size_t kth =
                    squeezed_byte_from(text, at, end, most, zeros_kept, breaks_kept, kPiece, read_end);
                const size_t next = std::min(region_end, read_end < end && kth != SIZE_MAX ? kth : end);
                found[r].push_back(Piece{w, at, next});
                at = next;
            }
        };
        if (search.parts > 1) do_parts(heavy_pool(), regions, find_in);
        else for (size_t r = 0; r < regions; ++r) find_in(r);
        for (const auto& in_region : found) pieces.insert(pieces.end(), in_region.begin(), in_region.end());
    }
    if (search.parts <= 1 || pieces.size() < 2) {
        const Spares spares;
        for (const Piece& p : pieces) decode_piece(windows[p.window], p.at, 0);
        return;
    }
    // The pieces in as many runs as there are parts, each of about as
    // many bytes, decoded at once. There may be more parts than threads:
    // a run's cost is not its bytes' (a window of dense escapes reads in
    // many more ways), and a thread that is done with its run takes the
    // next one left, so no thread waits idle on another's dear one.
    size_t bytes = 0;
    for (const Piece& p : pieces) bytes += p.next - p.at;
    const size_t parts = std::min(search.parts, pieces.size());
    std::vector<size_t> first(parts + 1, pieces.size());
    first[0] = 0;
    size_t so_far = 0, part = 1;
    for (size_t i = 0; i < pieces.size() && part < parts; ++i) {
        so_far += pieces[i].next - pieces[i].at;
        if (so_far * parts >= bytes * part) first[part++] = i + 1;
    }
    // The buffers a run's views dropped go on to the next run to start, as
    // those of one piece go on to the next: as many sets as runs under way
    // at once, dropped when the last run is done.
    Locked<std::vector<std::unique_ptr<Spares::Kept>>> sets;
    do_parts(heavy_pool(), parts, [&](size_t p) {
        std::unique_ptr<Spares::Kept> set = sets.with([](auto& free) {
            std::unique_ptr<Spares::Kept> one;
            if (!free.empty()) {
                one = std::move(free.back());
                free.pop_back();
            }
            return one;
        });
        if (!set) set = std::make_unique<Spares::Kept>();
        {
            const Spares spares(*set);
            for (size_t i = first[p]; i < first[p + 1]; ++i) decode_piece(windows[pieces[i].window], pieces[i].at, p);
        }
        sets.with([&](auto& free) { free.push_back(std::move(set)); });
    });
}

}  // namespace mendrel
