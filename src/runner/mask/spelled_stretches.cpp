#include "runner/mask/spelled_stretches.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "core/windows1252.hpp"
#include "runner/mask/escape_syntax.hpp"
#include "runner/mask/html_entities.hpp"
#include "runner/mask/secrets_forms.hpp"
#include "runner/mask/spelling_bytes.hpp"

namespace mendrel {

namespace {

using namespace escape_syntax;
using namespace spelling;

// How deep one escape may stand inside others: as deep as the decoders
// read (three in a row).
constexpr int kDepth = 3;
// Places whose readings are kept at once (an escape reads at most a few
// places ahead, but for padding, which holds no lead), and places ahead
// whose states are kept in a ring (farther ones, past a long padding, in a
// map).
constexpr size_t kCachePlaces = 256;
constexpr size_t kRing = 4096;
// The most states one place keeps, and the most readings of one run of
// digits or letters, before the pass gives up being precise there and
// leaves the stretch to the decoders.
constexpr size_t kMostStates = 64;
constexpr size_t kMostPaths = 48;
constexpr size_t kWalkedEvery = 64 * 1024;
// The readings that make nothing an escape reads on past, one after another.
constexpr size_t kMostThrough = 8;

// The white space a CSS escape may take after its digits.
bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A character a reading makes, to what takes readings (`add`): as it
// is and decomposed, as the text's own characters are read.
template <class Out>
void put_char(Out& out, char32_t c, size_t end) {
    char bytes[4];
    out.add(std::string_view(bytes, encode_utf8(c, bytes)), end);
    if (c >= 0xA0)
        for (const auto& d : decompositions(c)) out.add(d, end);
}

// How many bytes a UTF-8 character that `lead` starts takes, and the bits
// of it the lead holds; 0 for a byte that leads none.
size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}
uint32_t utf8_lead_bits(unsigned char lead) {
    return lead & (utf8_length(lead) == 2 ? 0x1Fu : utf8_length(lead) == 3 ? 0x0Fu : 0x07u);
}
// Whether bytes that spelled `c` in `length` bytes were UTF-8 (no long
// form, no surrogate).
bool utf8_sound(uint32_t c, size_t length) {
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    return c >= least && c <= 0x10FFFF && !is_surrogate(c);
}


// A byte an escape spells: as it is, and where it is no UTF-8 the
// character of that number (a Latin-1 text escaped byte by byte).
template <class Out>
void put_byte(Out& out, uint32_t byte, size_t end) {
    const char one = static_cast<char>(byte);
    out.add(std::string_view(&one, 1), end);
    if (byte >= 0x80) put_char(out, static_cast<char32_t>(byte), end);
}

// The readings of the escapes at one place, held in place: what each
// makes (a character, a byte, a named reference's text, or nothing) and
// where it ends. `full` once one did not fit.
struct Units {
    struct Item {
        size_t end;
        uint8_t size;
        char bytes[15];  // an empty reading's first: whether escapes read past it
        std::string_view text() const { return {bytes, size}; }
        bool is_char(char c) const { return size == 1 && bytes[0] == c; }
        // A soft line break or a line continuation: it makes nothing, and an
        // escape it stands inside reads on past it.
        bool read_past() const { return size == 0 && bytes[0] != 0; }
    };
    uint8_t count = 0;
    bool full = false;
    static constexpr size_t kMost = 48;  // readings held at one place
    Item items[kMost];

    Units() = default;
    // Only the readings held are copied.
    Units(const Units& other) { *this = other; }
    Units& operator=(const Units& other) {
        count = other.count;
        full = other.full;
        std::copy(other.items, other.items + other.count, items);
        return *this;
    }

    const Item* begin() const { return items; }
    const Item* end() const { return items + count; }

    void add(std::string_view text, size_t end) { add(text, end, false); }
    void add_through(size_t end) { add({}, end, true); }
    void add(std::string_view text, size_t end, bool through) {
        if (text.size() > sizeof(Item::bytes) || count == std::size(items)) {
            full = true;
            return;
        }
        for (uint8_t i = 0; i < count; ++i) {
            Item& u = items[i];
            if (u.end != end || u.size != text.size()) continue;
            size_t j = 0;
            while (j < text.size() && u.bytes[j] == text[j]) ++j;
            if (j < text.size()) continue;
            if (through) u.bytes[0] = 1;
            return;
        }
        Item& u = items[count++];
        u.end = end;
        u.size = static_cast<uint8_t>(text.size());
        std::memcpy(u.bytes, text.data(), text.size());
        if (text.empty()) u.bytes[0] = through ? 1 : 0;
    }
    void add_all(const Units& other) {
        for (const Item& u : other) add(u.text(), u.end, u.read_past());
        full = full || other.full;
    }
    // What readings make of white space is also collapsed or dropped, and
    // a backslash may stand before a character that stands for itself.
    void add_spaces() {
        const uint8_t made = count;
        for (uint8_t i = 0; i < made; ++i) {
            const Item u = items[i];
            if (u.size == 1 && (u.bytes[0] == '\\' || is_ascii_space(u.bytes[0]))) {
                if (u.bytes[0] != '\\' && u.bytes[0] != ' ') add(" ", u.end);
                add("", u.end);
                continue;
            }
            if (u.size < 2 || u.size > 3) continue;
            if (is_wide_space(u.text())) {
                add(" ", u.end);
                add("", u.end);
            }
        }
    }
    // Whether one of the readings is a lead another escape may start with.
    bool has_lead() const {
        for (const Item& u : *this)
            if (u.size == 1 && is_lead(u.bytes[0])) return true;
        return false;
    }
};

// A character read at a place, and where its reading ends.
struct Read {
    char c;
    size_t end;
};

// A few values, held in place; only those held are copied.
template <class T, size_t N>
struct Few {
    T items[N];
    size_t size = 0;

    Few() = default;
    Few(const Few& other) { *this = other; }
    Few& operator=(const Few& other) {
        size = other.size;
        std::copy(other.items, other.items + other.size, items);
        return *this;
    }
    bool push(const T& v) {
        if (size == N) return false;
        items[size++] = v;
        return true;
    }
    const T* begin() const { return items; }
    const T* end() const { return items + size; }
};

// What HTML makes of a name (of letters and digits, at most 32) read
// after "&": with a ";" after it, and as each legacy name (of six letters
// at most) it starts with, longest first, with how many letters that
// takes. Kept per thread for the names read most (a page repeats a few).
struct NamedValues {
    std::optional<std::string_view> with_semi;
    Few<std::pair<std::string_view, uint8_t>, 5> legacy;
    // The decomposed forms of the value with ";", and of each legacy one
    // (by its letters), where they differ.
    std::vector<std::string> with_semi_decomposed;
    std::vector<std::pair<std::string, uint8_t>> legacy_decomposed;
};

// The forms NFD and NFKD make of a text, where they differ from it.
std::vector<std::string> decomposed_forms(std::string_view text) {
    std::vector<std::string> forms;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return forms;
    for (auto form : {unicode::NormalForm::nfd, unicode::NormalForm::nfkd}) {
        std::string d = unicode::normalize(text, form);
        if (d != text && !d.empty() && std::find(forms.begin(), forms.end(), d) == forms.end()) forms.push_back(std::move(d));
    }
    return forms;
}
const NamedValues& named_values(std::string_view name) {
    struct Known {
        char name[32];
        uint8_t size = 0xFF;
        NamedValues values;
    };
    thread_local std::array<Known, 256> known;
    uint32_t hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    Known& slot = known[(hash ^ (hash >> 16)) % known.size()];
    if (slot.size == name.size() && std::memcmp(slot.name, name.data(), name.size()) == 0) return slot.values;
    slot.size = static_cast<uint8_t>(name.size());
    std::memcpy(slot.name, name.data(), name.size());
    char with_semi[33];
    std::memcpy(with_semi, name.data(), name.size());
    with_semi[name.size()] = ';';
    slot.values.with_semi = html_named_reference(std::string_view(with_semi, name.size() + 1));
    slot.values.with_semi_decomposed.clear();
    if (slot.values.with_semi) slot.values.with_semi_decomposed = decomposed_forms(*slot.values.with_semi);
    slot.values.legacy.size = 0;
    slot.values.legacy_decomposed.clear();
    for (size_t len = std::min<size_t>(name.size(), 6); len >= 2; --len)
        if (auto value = html_legacy_reference(name.substr(0, len))) {
            slot.values.legacy.push({*value, static_cast<uint8_t>(len)});
            for (auto& d : decomposed_forms(*value)) slot.values.legacy_decomposed.emplace_back(std::move(d), static_cast<uint8_t>(len));
        }
    return slot.values;
}

class Scan {
public:
    Scan(std::string_view text, const SpellingTrie& trie, const std::function<void()>& walked)
        : t_(text),
          trie_(trie),
          walked_(walked),
          loose_reach_(8 * trie.longest() + 64),
          work_(workspace()),
          cache_(work_.cache),
          kept_(work_.kept),
          first_read_(work_.first_read),
          ring_(work_.ring),
          far_(work_.far) {
        // The places a scan keeps are keyed by a base of its own, so what
        // an earlier scan of the thread left there is never taken for its.
        if (work_.dirty) {
            for (auto& states : ring_) states.clear();
            far_.clear();
        }
        work_.dirty = true;
        base_ = work_.next_base;
        work_.next_base += text.size() + 1;
    }

    std::vector<Stretch> run() {
        const size_t n = t_.size();
        size_t utf8_end = 0;  // where the last valid UTF-8 character read ends
        std::vector<State> cur;
        size_t next_walked = kWalkedEvery;
        for (size_t k = 0; k < n; ++k) {
            if (k >= next_walked) {
                if (walked_) walked_();
                next_walked += kWalkedEvery;
            }
            if (pending_ == 0) {
                const size_t stop = std::min(n, next_walked);
                k = skip(k, stop, utf8_end);
                if (k >= stop) {
                    --k;
                    continue;
                }
            }
            read_place(k, cur, utf8_end);
        }
        if (pending_ == 0 && far_.empty()) work_.dirty = false;
        std::sort(found_.begin(), found_.end(), [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
        std::vector<Stretch> merged;
        for (const Stretch& s : found_) {
            if (!merged.empty() && s.begin <= merged.back().end) merged.back().end = std::max(merged.back().end, s.end);
            else merged.push_back(s);
        }
        return merged;
    }

private:
    // A pattern under way: its node, where it started, and, while the
    // bytes readings make are the start of a UTF-8 character (`need` more
    // to come, `bits` so far), that character being put together from
    // them: escapes write a character byte by byte, and it is also read
    // decomposed once whole. A node of -1 is the root: nothing before it.
    struct State {
        int32_t node;
        size_t start;
        uint32_t bits = 0;
        uint8_t need = 0;
    };

    // Nothing under way: past the bytes from `k` (up to `stop`) that start
    // no pattern, and the spaces and characters whose readings start none.
    // Where the walk goes on: the first place to read, or `stop`. Inlined
    // into run(), as the walk's hot loop.
    [[gnu::always_inline]] size_t skip(size_t k, size_t stop, size_t& utf8_end) {
        const size_t n = t_.size();
        while (k < stop) {
            const auto c = static_cast<unsigned char>(t_[k]);
            if (trie_.halts(c)) {
                if (const int32_t node = trie_.root(c); node >= 0) {
                    // A pattern starts with the byte as it stands:
                    // passed over where the bytes after it, as they
                    // stand, end that start at once. A byte that
                    // may be read otherwise goes on to those readings.
                    if (!byte_start_ends_at_once(node, k, utf8_end)) return k;
                    if (!kTrigger[c]) {
                        ++k;
                        continue;
                    }
                }
                if (kLead[c]) {
                    // An escape read straight where it stands, as
                    // read_place reads it; the skip goes on while it
                    // starts nothing.
                    if (c == '=' && k + 1 < n && t_[k + 1] == '?') {
                        // A MIME word where it stands, as the
                        // general reading reads it: nothing else
                        // is read there.
                        if (read_once(k)) return k;
                        if (const auto word = q_word_at(t_, k); word && word_starts_something(word_text(*word))) return k;
                        ++k;
                        continue;
                    }
                    current_ = k;
                    if (starts_nothing_quickly(k)) {
                        ++k;
                        continue;
                    }
                    if (!read_straight(k, none_)) {
                        straight_failed_ = k;
                        return k;
                    }
                    ++k;
                    if (pending_ > 0) return k;
                    continue;
                }
                if (!starts_nothing(k, c, utf8_end)) return k;
            }
            ++k;
        }
        return k;
    }

    // The place `k`, with the states kept for it (put in `cur`): the byte
    // as it is and every reading that starts there, fed. Inlined into
    // run() too.
    [[gnu::always_inline]] void read_place(size_t k, std::vector<State>& cur, size_t& utf8_end) {
        const size_t n = t_.size();
        current_ = k;
        cur.clear();
        if (pending_ > 0) {
            std::swap(cur, ring_[k % kRing]);
            if (!far_.empty() && far_.begin()->first == k) {
                for (const State& s : far_.begin()->second) cur.push_back(s);
                far_.erase(far_.begin());
            }
            pending_ -= cur.size();
        }
        const auto b = static_cast<unsigned char>(t_[k]);
        if (!kTrigger[b]) {
            // The byte as it is: the common case, one step of each state.
            for (const State& s : cur)
                if (s.need == 0) step(s.node, s.start, b, k + 1);
            if (const int32_t node = trie_.root(b); node >= 0) reached(node, k, k + 1);
            return;
        }
        const char one = static_cast<char>(b);
        {
            // A character the text holds whole is read decomposed below,
            // not put together again from its bytes.
            size_t whole = k;
            building_ = !(b >= 0xC0 && k >= utf8_end && utf8::decode(t_, whole));
            feed(cur, k, std::string_view(&one, 1), k + 1);
            building_ = true;
        }
        if (b >= 0x80) {
            if (k >= utf8_end && b >= 0xC0) {
                size_t end = k;
                if (const auto c = utf8::decode(t_, end)) {
                    utf8_end = end;
                    for (const auto& d : decompositions(*c)) feed(cur, k, d, end);
                    if (is_js_space(*c)) {
                        feed(cur, k, " ", end);
                        feed(cur, k, "", end);
                    }
                }
            }
            // A byte of no UTF-8 character: a Latin-1 one.
            if (k >= utf8_end) {
                char latin[2];
                feed(cur, k, std::string_view(latin, encode_utf8(b, latin)), k + 1);
            }
            return;
        }
        if (is_ascii_space(one)) {
            if (one != ' ') feed(cur, k, " ", k + 1);
            feed(cur, k, "", k + 1);
            return;
        }
        if (one == '\\') feed(cur, k, "", k + 1);  // before a character that stands for itself
        if (one == '=' && k + 1 < n && t_[k + 1] == '?') {
            if (auto word = q_word_at(t_, k)) mime_word(cur, k, *word);
        }
        // Most escapes read the same at every depth: read straight from
        // the bytes and fed at once, without keeping their readings.
        // (Not again where the skip found it cannot.)
        if ((straight_failed_ != k || !cur.empty()) && read_straight(k, cur)) return;
        const Units& units = readings(k, kDepth);
        if (units.full) loose(k);
        for (const auto& u : units) feed(cur, k, u.text(), u.end);
    }

    // What a reading read straight from the bytes makes, fed as it is
    // made, as the readings kept are (and, where it makes a lead, noted: a
    // deeper escape may start there).
    struct FeedSink {
        Scan& scan;
        const std::vector<State>& cur;
        size_t k;
        Few<Read, 4> leads;  // the leads made, and where each ends
        bool many_leads = false;

        FeedSink(Scan& s, const std::vector<State>& states, size_t at) : scan(s), cur(states), k(at) {}

        void add_through(size_t end) { add({}, end); }

        void add(std::string_view text, size_t end) {
            if (cur.empty()) {
                // Nothing under way: a reading matters only where a pattern
                // starts in what it makes, or deeper from a lead it makes.
                if (text.size() == 1) {
                    const auto c = static_cast<unsigned char>(text[0]);
                    if (kLead[c] && !leads.push(Read{text[0], end})) many_leads = true;
                    if (const int32_t node = scan.trie_.root(c); node >= 0) scan.reached(node, k, end);
                    if (c >= 0xC2) scan.keep_building(end, -1, k, c);
                    if (scan.spaces_start_ && c != ' ' && is_ascii_space(text[0])) scan.feed(cur, k, " ", end);
                    return;
                }
                if (scan.lives_in(text)) scan.feed(cur, k, text, end);
                if (scan.spaces_start_ && text.size() >= 2 && text.size() <= 3 && is_wide_space(text)) scan.feed(cur, k, " ", end);
                return;
            }
            bool space = false;
            if (text.size() == 1) {
                const char c = text[0];
                if (is_lead(c) && !leads.push(Read{c, end})) many_leads = true;
                if (c == '\\') scan.feed(cur, k, "", end);
                space = is_ascii_space(c);
            } else if (text.size() >= 2 && text.size() <= 3) {
                space = is_wide_space(text);
            }
            if (space) {
                if (text != " ") scan.feed(cur, k, " ", end);
                scan.feed(cur, k, "", end);
            }
            scan.feed(cur, k, text, end);
        }
    };

    // Whether what an escape makes with nothing under way matters: a
    // pattern may start in it, or it makes leads (kept, to look past).
    struct QuickSink {
        const Scan& scan;
        bool matters = false;
        Few<Read, 4> leads;

        explicit QuickSink(const Scan& s) : scan(s) {}
        void add_through(size_t) {}
        void add(std::string_view text, size_t end) {
            if (text.size() == 1) {
                const uint8_t kind = scan.trie_.made_char(static_cast<unsigned char>(text[0]));
                if (kind == 2 || static_cast<unsigned char>(text[0]) >= 0x80) matters = true;
                if (kind == 1 && !leads.push(Read{text[0], end})) matters = true;
                return;
            }
            if (scan.text_starts_something(text)) matters = true;
        }
    };

    // The single ASCII characters the escape at a place makes, read
    // straight from its bytes, and the leads among them.
    struct AsciiSink {
        Few<char, 12> chars;
        Few<Read, 4> leads;  // and where each ends
        bool many = false;   // more than were kept

        // A soft line break or a line continuation: what an escape that
        // stands before it reads past it is not known here.
        void add_through(size_t) { many = true; }
        void add(std::string_view text, size_t end) {
            if (text.size() != 1 || static_cast<unsigned char>(text[0]) >= 0x80) return;
            if (is_lead(text[0]) && !leads.push(Read{text[0], end})) many = true;
            if (!chars.push(text[0])) many = true;
        }
    };

    // With no state under way, whether the trigger byte `c` at `k`, a
    // space or a byte beyond ASCII, and every reading that starts there
    // start nothing: then the place is passed over, as the general reading
    // would leave it. `utf8_end` moves on only where it does. Escapes are
    // read where they stand.
    bool starts_nothing(size_t k, unsigned char c, size_t& utf8_end) {
        const bool spaces_start = spaces_start_;
        if (c >= 0x80) {
            size_t end = utf8_end;
            if (k >= end && c >= 0xC0) {
                size_t at = k;
                if (const auto ch = utf8::decode(t_, at)) {
                    end = at;
                    for (const auto& d : decompositions(*ch))
                        if (lives_in(d)) return false;
                    if (spaces_start && is_js_space(*ch)) return false;
                }
            }
            if (k >= end) {
                // A byte of no character: as Latin-1, or as the first of a
                // character escapes after it may go on.
                char latin[2];
                if (lives_in(std::string_view(latin, encode_utf8(c, latin))) || trie_.decomposing_start(c)) return false;
            }
            utf8_end = end;
            return true;
        }
        return is_ascii_space(static_cast<char>(c)) && !spaces_start;
    }

    // Whether a pattern started at `node` just before `at` ends there or
    // goes no farther along the bytes from `at` that stand only for
    // themselves, a few at most.
    bool start_ends_at_once(int32_t node, size_t at) const {
        if (trie_.ends(node)) return false;
        for (size_t j = at; j < at + 8; ++j) {
            if (j >= t_.size()) return true;
            const auto b = static_cast<unsigned char>(t_[j]);
            if (kTrigger[b]) return false;
            node = trie_.next(node, b);
            if (node < 0) return true;
            if (trie_.ends(node)) return false;
        }
        return false;
    }

    // Whether the pattern started at `node` by the byte at `k` as it stands
    // ends before the bytes after it, as they stand, go on with it: through
    // the rest of the UTF-8 character it starts (bytes no other reading
    // reads), then as start_ends_at_once.
    bool byte_start_ends_at_once(int32_t node, size_t k, size_t utf8_end) const {
        const auto c = static_cast<unsigned char>(t_[k]);
        if (c < 0xC0 || k < utf8_end) return start_ends_at_once(node, k + 1);
        size_t end = k;
        if (!utf8::decode(t_, end)) return start_ends_at_once(node, k + 1);
        if (trie_.ends(node)) return false;
        for (size_t j = k + 1; j < end; ++j) {
            node = trie_.next(node, static_cast<unsigned char>(t_[j]));
            if (node < 0) return true;
            if (trie_.ends(node)) return false;
        }
        return start_ends_at_once(node, end);
    }

    // With nothing under way, whether the escape at `k` starts nothing at
    // any depth, told from its bytes alone for the common escapes of one
    // value (%XX, =XX, a soft line break, a numeric reference, \xXX,
    // \uXXXX, \u{...}, a CSS or octal escape): what it makes is no
    // pattern's first byte, nor a lead unless nothing it could start
    // follows. False where the straight reading must tell; it tells the
    // same where this says nothing starts.
    bool starts_nothing_quickly(size_t k) {
        const std::string_view t = t_;
        const size_t n = t.size();
        if (read_once(k)) return false;
        auto hex = [&](size_t at) { return at < n ? hex_value(t[at]) : -1; };
        auto lead_at = [&](size_t at) { return at < n && kLead[static_cast<unsigned char>(t[at])]; };
        // What a made byte or character is: nothing, a lead to look past
        // (made as far as each of `ends`: a reference with and without its
        // ";"), or something a pattern may start in.
        auto made = [&](uint8_t kind, char lead, std::initializer_list<size_t> ends) {
            if (kind == 0) return true;
            if (kind == 2) return false;
            Few<Read, 4> leads;
            for (size_t end : ends)
                if (end != kNoRaw) leads.push(Read{lead, end});
            return nothing_deeper(leads);
        };
        auto made_char = [&](uint32_t c, std::initializer_list<size_t> ends) {
            if (c < 0x100) return made(trie_.made_char(static_cast<unsigned char>(c)), static_cast<char>(c), ends);
            char bytes[4];
            const std::string_view text(bytes, encode_utf8(c, bytes));
            if (text_starts_something(text)) return false;
            for (const auto& d : decompositions(c))
                if (lives_in(d)) return false;
            return true;
        };
        // A run of digits in `base` from `from` (at most `most`; 0: any),
        // where no lead stops it early: its value and end.
        auto digits = [&](size_t from, int base, size_t most, uint32_t& value) -> size_t {
            size_t at = from;
            value = 0;
            while (at < n && (most == 0 || at - from < most)) {
                const int d = hex_value(t[at]);
                if (d < 0 || d >= base) break;
                value = std::min<uint32_t>(value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d), 0x110000);
                ++at;
            }
            if ((most == 0 || at - from < most) && lead_at(at) && !goes_on_nothing(at)) return 0;
            return at;
        };
        auto utf16 = [&](size_t from) {
            uint32_t v = 0;
            for (size_t at = from; at < from + 4; ++at) {
                const int h = hex(at);
                if (h < 0) return false;
                v = v * 16 + static_cast<uint32_t>(h);
            }
            return !is_surrogate(v) && made_char(v, {from + 4});
        };
        const size_t b1 = k + 1;
        switch (t[k]) {
            case '%':
            case '=': {
                const int h1 = hex(b1), h2 = hex(b1 + 1);
                if (h1 >= 0 && h2 >= 0) {
                    const auto v = static_cast<unsigned char>(h1 * 16 + h2);
                    return made(trie_.made_byte(v), static_cast<char>(v), {k + 3});
                }
                if (b1 >= n) return false;
                const char d = t[b1];
                if (t[k] == '%') {
                    if (d == 'u' || d == 'U') return utf16(b1 + 1);
                    // "%" before what no escape goes on with makes nothing.
                    return h1 < 0 && !kLead[static_cast<unsigned char>(d)];
                }
                if (d == '\n') return true;
                if (d == '\r') return b1 + 1 < n && t[b1 + 1] == '\n';
                return h1 < 0 && d != '?' && !kLead[static_cast<unsigned char>(d)];
            }
            case '&': {
                if (b1 + 1 >= n) return false;
                if (is_ascii_alpha(t[b1])) {
                    size_t end = b1;
                    while (end < n && end - b1 < 32 && is_ascii_alnum(t[end])) ++end;
                    if (end - b1 < 32 && lead_at(end)) return false;
                    QuickSink made_by(*this);
                    named(t.substr(b1, end - b1), end, b1, made_by);
                    return !made_by.matters && (made_by.leads.size == 0 || nothing_deeper(made_by.leads));
                }
                if (t[b1] != '#') return !kLead[static_cast<unsigned char>(t[b1])];
                const bool is_hex_ref = t[b1 + 1] == 'x' || t[b1 + 1] == 'X';
                const size_t from = is_hex_ref ? b1 + 2 : b1 + 1;
                if (lead_at(from)) return false;
                uint32_t v = 0;
                const size_t end = digits(from, is_hex_ref ? 16 : 10, 0, v);
                if (end == 0) return false;
                return end == from || made_char(html_number(v), {end, end < n && t[end] == ';' ? end + 1 : kNoRaw});
            }
            case '\\': {
                if (b1 >= n) return false;
                const char d = t[b1];
                if (d == 'x') {
                    const int h1 = hex(b1 + 1), h2 = hex(b1 + 2);
                    return h1 >= 0 && h2 >= 0 && made_char(static_cast<uint32_t>(h1 * 16 + h2), {b1 + 3});
                }
                if (d == 'u') {
                    if (b1 + 1 < n && t[b1 + 1] == '{') {
                        uint32_t v = 0;
                        const size_t end = digits(b1 + 2, 16, 0, v);
                        if (end == 0) return false;
                        if (end > b1 + 2 && end < n && t[end] == '}' && v <= 0x10FFFF && !is_surrogate(v))
                            return made_char(v, {end + 1});
                        return true;
                    }
                    return utf16(b1 + 1);
                }
                const int first = hex(b1);
                if (first < 0 || d == 'b' || d == 'f') return false;
                if (first < 8) {
                    uint32_t v = 0;
                    const size_t end = digits(b1, 8, first <= 3 ? 3 : 2, v);
                    if (end == 0 || !made_char(v, {end})) return false;
                }
                uint32_t v = 0;
                const size_t end = digits(b1, 16, 6, v);
                if (end == 0) return false;
                // What a CSS escape makes, without and with the white space
                // after it: the same character.
                const char w = end < n ? t[end] : '\0';
                const bool space = is_css_space(w);
                const bool crlf = w == '\r' && end + 1 < n && t[end + 1] == '\n';
                return made_char(v == 0 || v > 0x10FFFF || is_surrogate(v) ? 0xFFFD : v,
                                 {end, space ? end + 1 : kNoRaw, crlf ? end + 2 : kNoRaw});
            }
            default: return false;
        }
    }

    // The escape at `k` read straight from its bytes and fed with the
    // states `cur`, where its readings are the same at every depth: an
    // escape that makes a lead reads deeper only where what follows the
    // lead can go on an escape it starts. False where the general reading
    // must read it (what was fed already is fed again there, to the same
    // effect).
    bool read_straight(size_t k, const std::vector<State>& cur) {
        if (read_once(k)) return false;
        FeedSink sink(*this, cur, k);
        return shallow_direct(k, sink) && (sink.leads.size == 0 || (!sink.many_leads && nothing_deeper(sink.leads)));
    }

    // Whether none of the leads an escape read straight makes starts a
    // deeper escape, `depth` deep: then its readings are the same at every
    // depth.
    bool nothing_deeper(const Few<Read, 4>& leads, int depth = kDepth - 1) {
        for (const Read& made : leads)
            if (!escapes_nothing_after(made.c, made.end, depth)) return false;
        return true;
    }

    // Whether a lead `lead` that an escape makes, ending at `e`, starts
    // no deeper escape at any depth: the first character read after it,
    // `depth` deep (the byte there, or what a straight escape there makes,
    // and what the leads that escape makes start one shallower), can go on
    // none of the escapes the lead starts.
    bool escapes_nothing_after(char lead, size_t e, int depth) {
        auto goes_on = [lead](char c) {
            switch (lead) {
                case '%': return hex_value(c) >= 0 || c == 'u' || c == 'U';
                case '&': return c == '#' || is_ascii_alpha(c);
                case '=': return hex_value(c) >= 0 || c == '\n' || c == '\r' || c == '?';
                default: return true;
            }
        };
        if (lead != '%' && lead != '&' && lead != '=') return false;
        if (e >= t_.size()) return true;
        const auto b = static_cast<unsigned char>(t_[e]);
        if (b < 0x80 && goes_on(static_cast<char>(b))) return false;
        if (!kLead[b]) return true;
        if (read_once(e)) return false;
        AsciiSink after;
        if (!shallow_direct(e, after) || after.many) return false;
        for (char ch : after.chars)
            if (goes_on(ch)) return false;
        return depth <= 1 || nothing_deeper(after.leads, depth - 1);
    }

    // Whether the escape at `at`, where a run of digits read straight
    // meets it, makes nothing the run or what closes it could take (a
    // digit, ";", "}", white space, a backslash), read straight itself,
    // nor a lead that starts a deeper escape: then the run ends before it
    // at every depth. An escape read so does not look past its own run.
    bool goes_on_nothing(size_t at) {
        if (straight_nested_) return false;
        straight_nested_ = true;
        AsciiSink made;
        bool nothing = shallow_direct(at, made) && !made.many;
        for (char c : made.chars)
            if (hex_value(c) >= 0 || c == ';' || c == '}' || c == '\\' || is_ascii_space(c)) nothing = false;
        // A lead it makes is taken by nothing where it starts no deeper
        // escape either.
        if (nothing && made.leads.size > 0) nothing = nothing_deeper(made.leads);
        straight_nested_ = false;
        return nothing;
    }

    // Whether, with nothing under way, a pattern may start in a text of
    // two or more bytes that a reading makes, or in the space it may be.
    bool text_starts_something(std::string_view text) const {
        return lives_in(text) || (spaces_start_ && text.size() >= 2 && text.size() <= 3 && is_wide_space(text));
    }

    // Whether a pattern started in `made` ends in it or goes on past it:
    // what a reading makes with nothing under way matters only then.
    bool lives_in(std::string_view made) const { return trie_.lives_in(made); }

    // Whether the readings at `pos` are kept (an earlier escape's deeper
    // reading read them).
    bool read_once(size_t pos) const { return first_read_[pos % kCachePlaces] == base_ + pos; }

    // A pattern may be spelled from `start` to `end`.
    void found(size_t start, size_t end) { found_.push_back(Stretch{start, std::min(end, t_.size())}); }
    // Where the pass cannot follow every reading: the stretch around `at`
    // as far as a spelling through it may reach, either way (one under way
    // may have started before it), goes to the decoders.
    void loose(size_t at) { found(at > loose_reach_ ? at - loose_reach_ : 0, at + loose_reach_); }

    void keep(size_t at, int32_t node, size_t start) {
        if (at >= t_.size() || start_ends_at_once(node, at)) return;
        keep_state(at, State{node, start});
    }
    // A character begun by `lead` after `node`, put together from the
    // bytes readings make after `at`.
    void keep_building(size_t at, int32_t node, size_t start, unsigned char lead) {
        if (!building_ || at >= t_.size()) return;
        if (!(node < 0 ? trie_.decomposing_start(lead) : trie_.decomposing_lead(lead))) return;
        keep_state(at, State{node, start, utf8_lead_bits(lead), static_cast<uint8_t>(utf8_length(lead) - 1)});
    }
    void keep_state(size_t at, const State& state) {
        std::vector<State>& states = at - current_ < kRing ? ring_[at % kRing] : far_[at];
        for (State& s : states)
            if (s.node == state.node && s.need == state.need && s.bits == state.bits) {
                s.start = std::min(s.start, state.start);
                return;
            }
        if (states.size() >= kMostStates) {
            loose(state.start);
            return;
        }
        states.push_back(state);
        ++pending_;
    }

    void reached(int32_t node, size_t start, size_t end) {
        if (trie_.ends(node)) found(start, end);
        keep(end, node, start);
    }

    void step(int32_t node, size_t start, unsigned char b, size_t end) {
        const int32_t next = trie_.next(node, b);
        if (next >= 0) reached(next, start, end);
    }

    // One byte a reading makes, ending at `end`, to the state `s`.
    void advance(const State& s, unsigned char b, size_t end) {
        if (s.need == 0) {
            if (s.node >= 0) step(s.node, s.start, b, end);
            if (b >= 0xC2) keep_building(end, s.node, s.start, b);
            return;
        }
        if ((b & 0xC0) != 0x80) return;
        const State more{s.node, s.start, s.bits << 6 | (b & 0x3Fu), static_cast<uint8_t>(s.need - 1)};
        if (more.need > 0) {
            if (end < t_.size()) keep_state(end, more);
            return;
        }
        built(more, {}, end);
    }

    // The character a state put together, read decomposed from its node,
    // then `rest` (bytes the same reading makes after it).
    void built(const State& s, std::string_view rest, size_t end) {
        const uint32_t c = s.bits;
        if (!utf8_sound(c, c < 0x800 ? 2 : c < 0x10000 ? 3 : 4)) return;
        for (const auto& d : decompositions(c)) {
            std::string joined = d;
            joined.append(rest);
            walk(State{s.node, s.start}, joined, 0, end, s.node < 0);
        }
    }

    // The bytes of one reading, from `from` on, to the state `s`; with
    // `starts`, a pattern may also start at any of them.
    void walk(State s, std::string_view bytes, size_t from, size_t end, bool starts) {
        if (starts)
            for (size_t j = from + 1; j < bytes.size(); ++j)
                if (trie_.root(static_cast<unsigned char>(bytes[j])) >= 0 || trie_.decomposing_start(static_cast<unsigned char>(bytes[j])))
                    walk(State{-1, s.start}, bytes, j, end, false);
        for (size_t j = from; j < bytes.size(); ++j) {
            const auto b = static_cast<unsigned char>(bytes[j]);
            if (s.need > 0) {
                if ((b & 0xC0) != 0x80) return;
                s.bits = s.bits << 6 | (b & 0x3Fu);
                if (--s.need == 0) return built(s, bytes.substr(j + 1), end);
                continue;
            }
            // A character that runs past what the reading makes is put
            // together from the readings after it (one that lies whole in
            // it is read decomposed where it was made).
            if (const size_t length = utf8_length(b); length > 0 && j + length > bytes.size()) {
                State partial{s.node, s.start, utf8_lead_bits(b), static_cast<uint8_t>(length - 1)};
                size_t i = j + 1;
                for (; i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80; ++i, --partial.need)
                    partial.bits = partial.bits << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3Fu);
                if (i == bytes.size() && building_ && end < t_.size() &&
                    (s.node < 0 ? trie_.decomposing_start(b) : trie_.decomposing_lead(b)))
                    keep_state(end, partial);
            }
            s.node = s.node < 0 ? trie_.root(b) : trie_.next(s.node, b);
            if (s.node < 0) return;
            if (trie_.ends(s.node)) found(s.start, end);
        }
        if (s.need == 0 && s.node >= 0) keep(end, s.node, s.start);
        else if (s.need > 0 && end < t_.size()) keep_state(end, s);
    }

    // The states at `k`, and new ones from the root, through one reading.
    void feed(const std::vector<State>& cur, size_t k, std::string_view bytes, size_t end) {
        if (bytes.empty()) {
            for (const State& s : cur)
                if (s.need == 0) keep(end, s.node, s.start);
                else if (end < t_.size()) keep_state(end, s);
            return;
        }
        if (bytes.size() == 1) {
            const auto b = static_cast<unsigned char>(bytes[0]);
            for (const State& s : cur) advance(s, b, end);
            if (const int32_t node = trie_.root(b); node >= 0) reached(node, k, end);
            if (b >= 0xC2) keep_building(end, -1, k, b);
            return;
        }
        for (const State& s : cur) walk(s, bytes, 0, end, false);
        // A pattern may start at any byte of what the reading makes.
        walk(State{-1, k}, bytes, 0, end, true);
    }

    // The bytes a MIME word's text holds.
    const std::string& word_text(const escape_syntax::QWord& word) {
        std::string& bytes = word_bytes_;
        bytes.clear();
        if (word.base64) {
            uint32_t bits = 0;
            int count = 0;
            for (size_t j = word.text_begin; j < word.text_end; ++j) {
                const int v = base64_value(t_[j]);
                if (v < 0) continue;
                bits = bits << 6 | static_cast<uint32_t>(v);
                count += 6;
                if (count >= 8) {
                    count -= 8;
                    bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
                }
            }
        } else {
            for (size_t j = word.text_begin; j < word.text_end;) {
                if (t_[j] == '=' && j + 3 <= word.text_end && is_hex(t_, j + 1, 2)) {
                    bytes.push_back(static_cast<char>(hex_number(t_, j + 1, 2)));
                    j += 3;
                } else {
                    bytes.push_back(t_[j] == '_' ? ' ' : t_[j]);
                    ++j;
                }
            }
        }
        return bytes;
    }

    // With nothing under way, whether a pattern starts in a MIME word's
    // bytes or in the characters they are as Latin-1 or windows-1252.
    bool word_starts_something(std::string_view bytes) const {
        if (lives_in(bytes)) return true;
        for (size_t j = 0; j < bytes.size(); ++j) {
            const auto u = static_cast<unsigned char>(bytes[j]);
            if (u < 0x80) continue;
            // As Latin-1 (decomposed too), as windows-1252, or as the start
            // of a character that may decompose.
            char made[4];
            if (trie_.made_char(u) == 2 || trie_.decomposing_start(u) ||
                lives_in(std::string_view(made, encode_utf8(windows1252::decode(u), made))))
                return true;
            for (const auto& d : decompositions(windows1252::decode(u)))
                if (lives_in(d)) return true;
        }
        if (utf8::valid(bytes))
            for (const auto& d : decomposed_forms(bytes))
                if (lives_in(d)) return true;
        return false;
    }

    // A MIME word where it stands: its text's bytes as they are and as
    // Latin-1 or windows-1252 characters, with the white space up to a
    // word after it too.
    void mime_word(const std::vector<State>& cur, size_t k, const escape_syntax::QWord& word) {
        const std::string& bytes = word_text(word);
        // Nothing under way: the word matters only where a pattern starts in it.
        if (cur.empty() && !word_starts_something(bytes)) return;
        const auto next = next_word_after(t_, word.end);
        auto feed_word = [&](std::string_view text) {
            feed(cur, k, text, word.end);
            if (next) feed(cur, k, text, *next);
            // The characters it holds whole, decomposed.
            if (!utf8::valid(text)) return;
            for (const auto& d : decomposed_forms(text)) {
                feed(cur, k, d, word.end);
                if (next) feed(cur, k, d, *next);
            }
        };
        feed_word(bytes);
        if (std::none_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; })) return;
        std::string latin, windows;
        for (char b : bytes) {
            const auto u = static_cast<unsigned char>(b);
            utf8::append(latin, static_cast<char32_t>(u));
            utf8::append(windows, u >= 0x80 ? windows1252::decode(u) : static_cast<char32_t>(u));
        }
        feed_word(latin);
        feed_word(windows);
    }

    // The single ASCII characters readable at `pos` with escapes up to
    // `depth` deep: the byte itself, and what escapes there spell.
    template <class F>
    void each_ascii(size_t pos, int depth, F&& f) {
        if (pos >= t_.size()) return;
        const auto b = static_cast<unsigned char>(t_[pos]);
        if (b < 0x80) f(static_cast<char>(b), pos + 1);
        if (!kLead[b]) return;
        touched_lead_ = true;
        if (depth <= 0) return;
        Read made[Units::kMost];
        size_t count = 0;
        size_t through[Units::kMost];  // where readings that make nothing end
        size_t empty = 0;
        for (const auto& u : readings(pos, depth)) {
            if (u.size == 1 && static_cast<unsigned char>(u.bytes[0]) < 0x80) made[count++] = {u.bytes[0], u.end};
            if (u.read_past() && u.end > pos) through[empty++] = u.end;
        }
        const Slot& first = cache_[0][pos % kCachePlaces];
        if (!(first.pos == base_ + pos && first.same_deeper)) deeper_seen_ = true;
        for (size_t i = 0; i < count; ++i) f(made[i].c, made[i].end);
        // An escape reads on past a soft line break or a line continuation
        // inside it ("%5=\r\n1" is "%51" once the break is taken out), as
        // far as a few of them in a row; past more, the decoders read it.
        if (empty == 0) return;
        if (read_through_ >= kMostThrough) return loose(pos);
        ++read_through_;
        for (size_t i = 0; i < empty; ++i) each_ascii(through[i], depth, f);
        --read_through_;
    }

    static constexpr size_t kNoRaw = std::string_view::npos;

    // Where the run of characters `accept` takes from `pos` (at most
    // `most`; 0: any number) ends when the bytes as they stand are all
    // there is to it: no byte of it, nor the one after it, is one an
    // escape may stand in. kNoRaw where escapes may change it.
    template <class Accept>
    size_t raw_run_end(size_t pos, int depth, size_t most, Accept&& accept) {
        size_t k = pos;
        while (k < t_.size() && (most == 0 || k - pos < most) && accept(t_[k])) ++k;
        if (k < t_.size() && (most == 0 || k - pos < most) && kLead[static_cast<unsigned char>(t_[k])]) {
            touched_lead_ = true;
            if (depth > 0) return kNoRaw;
        }
        return k;
    }

    struct Digits {
        uint32_t value;
        size_t end;
    };
    using Paths = Few<Digits, kMostPaths>;

    // The values of `count` hex digits from `pos`, and where each reading
    // of them ends.
    Paths hex_digits(size_t pos, int depth, int count, size_t at) {
        if (const size_t stop = raw_run_end(pos, depth, static_cast<size_t>(count), [](char c) { return hex_value(c) >= 0; });
            stop != kNoRaw) {
            Paths one;
            if (stop == pos + static_cast<size_t>(count)) one.push({hex_number(t_, pos, static_cast<size_t>(count)), stop});
            return one;
        }
        Paths paths, next;
        paths.push({0, pos});
        for (int i = 0; i < count && paths.size > 0; ++i) {
            next.size = 0;
            for (const auto& [v, p] : paths)
                each_ascii(p, depth, [&, v = v](char c, size_t e) {
                    if (const int h = hex_value(c); h >= 0 && !next.push({v * 16 + static_cast<uint32_t>(h), e})) loose(at);
                });
            paths = next;
        }
        return paths;
    }

    // A number of any length in `base` from `pos` (at most `most` digits;
    // 0: any number), read as far as it goes along each reading: its value
    // (past Unicode it stays past it) and where it ends. Leading zeros are
    // read as what they are, nothing, however many.
    Paths numbers(size_t pos, int depth, int base, size_t most, size_t at) {
        auto digit = [base](char c) { return base == 16 ? hex_value(c) : (c >= '0' && c < '0' + base ? c - '0' : -1); };
        auto times = [base](uint32_t v, int d) {
            return std::min<uint32_t>(v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d), 0x110000);
        };
        if (const size_t stop = raw_run_end(pos, depth, most, [&](char c) { return digit(c) >= 0; }); stop != kNoRaw) {
            Paths one;
            if (stop > pos) {
                uint32_t v = 0;
                for (size_t k = pos; k < stop; ++k) v = times(v, digit(t_[k]));
                one.push({v, stop});
            }
            return one;
        }
        struct Path {
            uint32_t value;
            size_t end, digits;
        };
        Paths done;
        Few<Path, kMostPaths> paths, next;
        paths.push({0, pos, 0});
        while (paths.size > 0) {
            next.size = 0;
            for (const Path& p : paths) {
                // The number ends where a reading there makes no digit, though
                // another may make one ("&#75" before "&#57" is K, and 759
                // too, read one escape deeper).
                bool went_on = false, stops = p.end >= t_.size();
                if (most == 0 || p.digits < most)
                    each_ascii(p.end, depth, [&](char c, size_t e) {
                        const int d = digit(c);
                        if (d < 0) {
                            stops = true;
                            return;
                        }
                        went_on = true;
                        if (!next.push({times(p.value, d), e, p.digits + 1})) loose(at);
                    });
                if ((!went_on || stops) && p.digits > 0 && !done.push({p.value, p.end})) loose(at);
            }
            paths = next;
        }
        return done;
    }

    // The names of letters and digits (at most 32) that start at `pos`,
    // along each reading, with where each of their characters ends.
    struct Name {
        std::string text;
        size_t ends[32];
    };
    template <class F>
    void each_name(size_t pos, int depth, size_t at, F&& f) {
        if (const size_t stop = raw_run_end(pos, depth, 32, [](char c) { return is_ascii_alnum(c); }); stop != kNoRaw) {
            if (stop == pos) return;
            Name one;
            one.text.assign(t_.substr(pos, stop - pos));
            for (size_t k = pos; k < stop; ++k) one.ends[k - pos] = k + 1;
            f(one);
            return;
        }
        std::vector<Name>& paths = name_paths_[static_cast<size_t>(depth)];
        std::vector<Name>& next = name_next_[static_cast<size_t>(depth)];
        paths.assign(1, Name{});
        size_t found = 0;
        while (!paths.empty()) {
            next.clear();
            for (const Name& p : paths) {
                // A name ends where a reading there makes no letter or digit,
                // as a number does.
                const size_t end = p.text.empty() ? pos : p.ends[p.text.size() - 1];
                bool went_on = false, stops = end >= t_.size();
                if (p.text.size() < 32)
                    each_ascii(end, depth, [&](char c, size_t e) {
                        if (!is_ascii_alnum(c)) {
                            stops = true;
                            return;
                        }
                        went_on = true;
                        if (next.size() + found >= kMostPaths) return loose(at);
                        Name longer = p;
                        longer.ends[longer.text.size()] = e;
                        longer.text.push_back(c);
                        next.push_back(std::move(longer));
                    });
                if ((!went_on || stops) && !p.text.empty()) {
                    ++found;
                    f(p);
                }
            }
            std::swap(paths, next);
        }
    }

    // What the escapes that start at `pos` spell, read up to `depth` deep.
    const Units& readings(size_t pos, int depth) {
        // Readings that no deeper escape can change are kept once, for
        // every depth.
        for (int shallower = 1; shallower < depth; ++shallower) {
            const Units& units = readings(pos, shallower);
            const Slot& slot = cache_[static_cast<size_t>(shallower - 1)][pos % kCachePlaces];
            if (slot.pos == base_ + pos && slot.same_deeper) return units;
        }
        Slot& slot = cache_[static_cast<size_t>(depth - 1)][pos % kCachePlaces];
        if (slot.pos == base_ + pos) return kept_[static_cast<size_t>(depth - 1)][pos % kCachePlaces];
        Units& out = scratch_[static_cast<size_t>(depth - 1)];
        out.count = 0;
        out.full = false;
        const bool touched = touched_lead_, deeper = deeper_seen_;
        touched_lead_ = deeper_seen_ = false;
        const bool new_leads = compute(pos, depth, out);
        // Deeper, an escape reads what other escapes spell: at a lead byte
        // after its own whose readings go deeper, or from a lead its own
        // readings spell.
        const bool same_deeper = depth == 1 ? !touched_lead_ && !out.has_lead() : !deeper_seen_ && !new_leads;
        Slot& again = cache_[static_cast<size_t>(depth - 1)][pos % kCachePlaces];
        again.pos = base_ + pos;
        if (depth == 1) first_read_[pos % kCachePlaces] = base_ + pos;
        again.same_deeper = same_deeper;
        again.touched = touched_lead_;
        Units& units = kept_[static_cast<size_t>(depth - 1)][pos % kCachePlaces];
        units = out;
        touched_lead_ = touched;
        deeper_seen_ = deeper;
        return units;
    }

    // Fills `out` with the readings at `pos` up to `depth` deep; whether
    // they hold a lead the readings one shallower do not.
    bool compute(size_t pos, int depth, Units& out) {
        if (depth == 1) {
            if (!shallow_direct(pos, out)) after_lead(pos, t_[pos], pos + 1, 0, true, out);
            out.add_spaces();
            return out.has_lead();
        }
        const Units& shallower = readings(pos, depth - 1);
        const Slot& below = cache_[static_cast<size_t>(depth - 2)][pos % kCachePlaces];
        // The lead as it is, read again only where the shallower reading
        // read a lead after it; and each lead a shallower escape at the
        // same place spells ("%25" for "%").
        const bool raw_again = below.pos != base_ + pos || below.touched;
        Read leads[Units::kMost + 1];
        size_t count = 0;
        for (const auto& u : shallower)
            if (u.size == 1 && is_lead(u.bytes[0])) leads[count++] = {u.bytes[0], u.end};
        Units mine = shallower;
        const uint8_t known = mine.count;
        if (raw_again) after_lead(pos, t_[pos], pos + 1, depth - 1, true, mine);
        for (size_t i = 0; i < count; ++i) after_lead(pos, leads[i].c, leads[i].end, depth - 1, false, mine);
        mine.add_spaces();
        out = mine;
        bool new_leads = false;
        for (uint8_t i = known; i < out.count; ++i)
            if (out.items[i].size == 1 && is_lead(out.items[i].bytes[0])) new_leads = true;
        return new_leads;
    }

    // The escape at `pos` read straight from its bytes, where none of the
    // bytes it reads is a lead (the common case: the reading is then the
    // same at every depth). False where the general reading must do it.
    template <class Out>
    bool shallow_direct(size_t pos, Out& out) {
        const std::string_view t = t_;
        const size_t n = t.size();
        auto lead_at = [&](size_t k) { return k < n && kLead[static_cast<unsigned char>(t[k])]; };
        auto any_lead = [&](size_t from, size_t to) {
            for (size_t k = from; k < to && k < n; ++k)
                if (kLead[static_cast<unsigned char>(t[k])]) return true;
            return false;
        };
        // A run of digits of `base` from `from`, at most `most` (0: any):
        // its end and value; none where a lead stops it early.
        auto run = [&](size_t from, int base, size_t most, uint32_t& value) -> std::optional<size_t> {
            auto digit = [base](char c) { return base == 16 ? hex_value(c) : (c >= '0' && c < '0' + base ? c - '0' : -1); };
            size_t k = from;
            value = 0;
            while (k < n && (most == 0 || k - from < most) && digit(t[k]) >= 0)
                value = std::min<uint32_t>(value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit(t[k++])), 0x110000);
            if ((most == 0 || k - from < most) && lead_at(k) && !goes_on_nothing(k)) return std::nullopt;
            return k;
        };
        // The four hex digits of a UTF-16 unit from `from` (after "%u" or
        // "\u"); false where the general reading must read them: a lead
        // among them, or the first half of a pair.
        auto utf16_at = [&](size_t from) {
            if (any_lead(from, from + 4)) return false;
            if (!is_hex(t, from, 4)) return true;
            const uint32_t v = hex_number(t, from, 4);
            if (v >= 0xD800 && v <= 0xDBFF) return false;
            if (!is_surrogate(v)) put_char(out, v, from + 4);
            return true;
        };
        switch (t[pos]) {
            case '+':
            case '_': out.add(" ", pos + 1); return true;
            case '%': {
                // The byte after the first is read only after a hex digit.
                if (lead_at(pos + 1)) return false;
                if (pos + 1 < n && hex_value(t[pos + 1]) >= 0 && lead_at(pos + 2)) return false;
                if (is_hex(t, pos + 1, 2)) put_byte(out, hex_number(t, pos + 1, 2), pos + 3);
                if (pos + 1 < n && (t[pos + 1] == 'u' || t[pos + 1] == 'U')) return utf16_at(pos + 2);
                return true;
            }
            case '=': {
                if (lead_at(pos + 1)) return false;
                if (pos + 1 < n && t[pos + 1] == '?') return true;  // a MIME word, read where it stands
                if (pos + 1 < n && (hex_value(t[pos + 1]) >= 0 || t[pos + 1] == '\r') && lead_at(pos + 2)) return false;
                if (is_hex(t, pos + 1, 2)) put_byte(out, hex_number(t, pos + 1, 2), pos + 3);
                if (pos + 1 < n && t[pos + 1] == '\n') out.add_through(pos + 2);
                if (pos + 2 < n && t[pos + 1] == '\r' && t[pos + 2] == '\n') out.add_through(pos + 3);
                return true;
            }
            case '&': {
                if (pos + 1 >= n) return true;
                if (lead_at(pos + 1)) return false;
                if (t[pos + 1] == '#') {
                    if (lead_at(pos + 2)) return false;
                    const bool hex = pos + 2 < n && (t[pos + 2] == 'x' || t[pos + 2] == 'X');
                    const size_t from = hex ? pos + 3 : pos + 2;
                    uint32_t v = 0;
                    const auto end = run(from, hex ? 16 : 10, 0, v);
                    if (!end) return false;
                    if (*end > from) {
                        const char32_t c = html_number(v);
                        put_char(out, c, *end);
                        if (*end < n && t[*end] == ';') put_char(out, c, *end + 1);
                    }
                    return true;
                }
                if (!is_ascii_alpha(t[pos + 1])) return true;
                size_t k = pos + 1;
                while (k < n && k - (pos + 1) < 32 && is_ascii_alnum(t[k])) ++k;
                if (k - (pos + 1) < 32 && lead_at(k)) return false;
                named(t.substr(pos + 1, k - (pos + 1)), k, pos + 1, out);
                return true;
            }
            case '\\': {
                if (pos + 1 >= n) return true;
                const char d = t[pos + 1];
                if (kLead[static_cast<unsigned char>(d)]) return false;
                switch (d) {
                    case 'b': out.add("\b", pos + 2); break;
                    case 'f': out.add("\f", pos + 2); break;
                    case 'n': out.add("\n", pos + 2); break;
                    case 'r': out.add("\r", pos + 2); break;
                    case 't': out.add("\t", pos + 2); break;
                    case 'v': out.add("\v", pos + 2); break;
                    case '\n': out.add_through(pos + 2); return true;
                    case '\r':
                        out.add_through(pos + 2);
                        if (pos + 2 < n && t[pos + 2] == '\n') out.add_through(pos + 3);
                        return true;
                    case 'x':
                        if (any_lead(pos + 2, pos + 4)) return false;
                        if (is_hex(t, pos + 2, 2)) put_char(out, hex_number(t, pos + 2, 2), pos + 4);
                        return true;
                    case 'u': {
                        if (pos + 2 < n && t[pos + 2] == '{') {
                            uint32_t v = 0;
                            const auto end = run(pos + 3, 16, 0, v);
                            if (!end) return false;
                            if (*end > pos + 3 && *end < n && t[*end] == '}' && v <= 0x10FFFF && !is_surrogate(v))
                                put_char(out, v, *end + 1);
                            return true;
                        }
                        return utf16_at(pos + 2);
                    }
                    default: break;
                }
                if (d >= '0' && d <= '7') {
                    uint32_t v = 0;
                    const auto end = run(pos + 1, 8, d <= '3' ? 3 : 2, v);
                    if (!end) return false;
                    put_char(out, v, *end);
                }
                if (hex_value(d) >= 0) {
                    uint32_t v = 0;
                    const auto end = run(pos + 1, 16, 6, v);
                    if (!end) return false;
                    css_hex(v, *end, out);
                }
                return true;
            }
            default: return false;
        }
    }

    // A CSS hex escape's character, ending at `end` or taking the one white
    // space after it.
    template <class Out>
    void css_hex(uint32_t v, size_t end, Out& out) {
        const char32_t c = v == 0 || v > 0x10FFFF || is_surrogate(v) ? 0xFFFD : v;
        put_char(out, c, end);
        if (end >= t_.size()) return;
        const char w = t_[end];
        if (is_css_space(w)) put_char(out, c, end + 1);
        if (w == '\r' && end + 1 < t_.size() && t_[end + 1] == '\n') put_char(out, c, end + 2);
    }

    // A named reference: `name` (from `from`, ending at `end`), with its
    // ";" where one follows, or a legacy name that starts it.
    template <class Out>
    void named(std::string_view name, size_t end, size_t from, Out& out) {
        const NamedValues& values = named_values(name);
        if (end < t_.size() && t_[end] == ';' && values.with_semi) {
            out.add(*values.with_semi, end + 1);
            for (const auto& d : values.with_semi_decomposed) out.add(d, end + 1);
        }
        for (const auto& [value, len] : values.legacy) out.add(value, from + len);
        for (const auto& [value, len] : values.legacy_decomposed) out.add(value, from + len);
    }

    void after_lead(size_t pos, char lead, size_t e, int depth, bool raw, Units& out) {
        switch (lead) {
            case '%': return percent(pos, e, depth, out);
            case '+':
            case '_': return out.add(" ", e);
            case '\\': return backslash(pos, e, depth, out);
            case '&': return reference(pos, e, depth, out);
            case '=': return quoted(pos, e, depth, raw, out);
            default: return;
        }
    }

    // A UTF-16 unit written after "u" (and its low half after `prefix` and
    // "u", as a pair is written), as a character.
    void utf16_unit(size_t pos, size_t e, int depth, char prefix, Units& out) {
        for (const auto& [v, q] : hex_digits(e, depth, 4, pos)) {
            if (v >= 0xD800 && v <= 0xDBFF) {
                each_ascii(q, depth, [&, v = v](char c1, size_t e1) {
                    if (c1 != prefix) return;
                    each_ascii(e1, depth, [&](char c2, size_t e2) {
                        if (c2 != 'u' && !(prefix == '%' && c2 == 'U')) return;
                        for (const auto& [low, q2] : hex_digits(e2, depth, 4, pos))
                            if (low >= 0xDC00 && low <= 0xDFFF) put_char(out, 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00), q2);
                    });
                });
            } else if (!is_surrogate(v)) {
                put_char(out, v, q);
            }
        }
    }

    void percent(size_t pos, size_t e, int depth, Units& out) {
        for (const auto& [v, q] : hex_digits(e, depth, 2, pos)) put_byte(out, v, q);
        each_ascii(e, depth, [&](char c, size_t e1) {
            if (c == 'u' || c == 'U') utf16_unit(pos, e1, depth, '%', out);
        });
    }

    void backslash(size_t pos, size_t e, int depth, Units& out) {
        each_ascii(e, depth, [&](char d, size_t e1) {
            switch (d) {
                case 'b': out.add("\b", e1); break;
                case 'f': out.add("\f", e1); break;
                case 'n': out.add("\n", e1); break;
                case 'r': out.add("\r", e1); break;
                case 't': out.add("\t", e1); break;
                case 'v': out.add("\v", e1); break;
                case '\n': out.add_through(e1); return;
                case '\r':
                    out.add_through(e1);
                    each_ascii(e1, depth, [&](char c, size_t e2) {
                        if (c == '\n') out.add_through(e2);
                    });
                    return;
                case 'x':
                    for (const auto& [v, q] : hex_digits(e1, depth, 2, pos)) put_char(out, v, q);
                    return;
                case 'u':
                    each_ascii(e1, depth, [&](char c, size_t e2) {
                        if (c != '{') return;
                        for (const auto& [value, end] : numbers(e2, depth, 16, 0, pos))
                            each_ascii(end, depth, [&, value = value](char close, size_t e3) {
                                if (close == '}' && value <= 0x10FFFF && !is_surrogate(value)) put_char(out, value, e3);
                            });
                    });
                    utf16_unit(pos, e1, depth, '\\', out);
                    return;
                default: break;
            }
            // The digits are read from the first on: here `d`, at `e`.
            if (d >= '0' && d <= '7')
                for (const auto& [v, q] : numbers(e, depth, 8, d <= '3' ? 3 : 2, pos)) put_char(out, v, q);
            if (hex_value(d) >= 0)
                for (const auto& [v, q] : numbers(e, depth, 16, 6, pos)) {
                    const char32_t c = v == 0 || v > 0x10FFFF || is_surrogate(v) ? 0xFFFD : v;
                    put_char(out, c, q);
                    each_ascii(q, depth, [&, c](char w, size_t e2) {
                        if (is_css_space(w)) put_char(out, c, e2);
                        if (w == '\r')
                            each_ascii(e2, depth, [&](char lf, size_t e3) {
                                if (lf == '\n') put_char(out, c, e3);
                            });
                    });
                }
        });
    }

    void reference(size_t pos, size_t e, int depth, Units& out) {
        each_ascii(e, depth, [&](char c, size_t e1) {
            if (c == '#') {
                auto numeric = [&](const Paths& found) {
                    for (const auto& [value, end] : found) {
                        const char32_t v = html_number(value);
                        put_char(out, v, end);
                        each_ascii(end, depth, [&, v](char semi, size_t e3) {
                            if (semi == ';') put_char(out, v, e3);
                        });
                    }
                };
                numeric(numbers(e1, depth, 10, 0, pos));
                each_ascii(e1, depth, [&](char x, size_t e2) {
                    if (x == 'x' || x == 'X') numeric(numbers(e2, depth, 16, 0, pos));
                });
                return;
            }
            if (!is_ascii_alpha(c)) return;
            each_name(e, depth, pos, [&](const Name& name) {
                const NamedValues& values = named_values(name.text);
                const size_t last = name.ends[name.text.size() - 1];
                each_ascii(last, depth, [&](char semi, size_t e2) {
                    if (semi != ';' || !values.with_semi) return;
                    out.add(*values.with_semi, e2);
                    for (const auto& d : values.with_semi_decomposed) out.add(d, e2);
                });
                for (const auto& [value, len] : values.legacy) out.add(value, name.ends[len - 1]);
                for (const auto& [value, len] : values.legacy_decomposed) out.add(value, name.ends[len - 1]);
            });
        });
    }

    void quoted(size_t pos, size_t e, int depth, bool raw, Units& out) {
        for (const auto& [v, q] : hex_digits(e, depth, 2, pos)) put_byte(out, v, q);
        each_ascii(e, depth, [&](char c, size_t e1) {
            if (c == '\n') out.add_through(e1);
            if (c == '\r')
                each_ascii(e1, depth, [&](char lf, size_t e2) {
                    if (lf == '\n') out.add_through(e2);
                });
            // A MIME word where it stands is read by the pass itself; one
            // that escapes spell goes to the decoders.
            if (c == '?' && !(raw && e == pos + 1 && e1 == e + 1)) loose(pos);
        });
    }

    // Which place's readings a slot of a depth keeps, and what is known of
    // them; the readings themselves are kept apart (in `kept`), so that
    // asking whether a place's are kept reads a few bytes.
    struct Slot {
        size_t pos = std::string_view::npos;
        bool same_deeper = false;  // the same at every depth from this one on
        bool touched = false;      // reading them read a lead byte after their own
    };

    std::string_view t_;
    const SpellingTrie& trie_;
    const std::function<void()>& walked_;
    const size_t loose_reach_;
    // What a thread's scans reuse, one after another: the readings kept
    // and the states ahead.
    struct Workspace {
        std::array<std::vector<Slot>, kDepth> cache;
        std::array<std::vector<Units>, kDepth> kept;  // each slot's readings
        std::array<size_t, kCachePlaces> first_read{};  // the places the first depth's readings are kept for
        std::vector<std::vector<State>> ring;
        std::map<size_t, std::vector<State>> far;
        size_t next_base = 1;
        bool dirty = false;  // a scan ended early (told to stop) and left states behind
    };
    static Workspace& workspace() {
        thread_local Workspace work = [] {
            Workspace w;
            for (auto& level : w.cache) level.resize(kCachePlaces);
            for (auto& level : w.kept) level.resize(kCachePlaces);
            w.ring.resize(kRing);
            return w;
        }();
        return work;
    }

    Workspace& work_;
    std::array<std::vector<Slot>, kDepth>& cache_;
    std::array<std::vector<Units>, kDepth>& kept_;
    std::array<size_t, kCachePlaces>& first_read_;
    std::vector<std::vector<State>>& ring_;
    std::map<size_t, std::vector<State>>& far_;
    size_t base_ = 0;
    const bool spaces_start_ = trie_.root(' ') >= 0;  // a pattern starts with a space
    const std::vector<State> none_;  // no state under way
    size_t read_through_ = 0;  // readings that make nothing being read past
    bool straight_nested_ = false;  // an escape is read straight where another's digits meet it
    std::array<Units, kDepth> scratch_;  // what each depth's reading is written to
    bool touched_lead_ = false;          // a reading read a lead byte after its own
    bool deeper_seen_ = false;           // a reading read readings that go deeper
    std::array<std::vector<Name>, kDepth> name_paths_, name_next_;  // each depth's names being read
    size_t current_ = 0;
    size_t pending_ = 0;  // states kept for places ahead
    size_t straight_failed_ = SIZE_MAX;  // where the skip's straight reading last failed
    bool building_ = true;  // a byte fed may begin a character put together from what follows
    std::vector<Stretch> found_;
    std::string word_bytes_;
};

}  // namespace

namespace {
std::atomic<bool> whole_texts{false};
}

void spell_whole_texts(bool whole) { whole_texts.store(whole, std::memory_order_relaxed); }

std::vector<Stretch> stretches_that_may_spell(std::string_view text, const SpellingTrie& trie,
                                              const std::function<void()>& walked) {
    if (trie.empty() || text.empty()) return {};
    if (whole_texts.load(std::memory_order_relaxed)) return {Stretch{0, text.size()}};
    return Scan(text, trie, walked).run();
}

}  // namespace mendrel
