#include "runner/mask/spelled_stretches.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/windows1252.hpp"
#include "runner/mask/escape_syntax.hpp"
#include "runner/mask/pass_escapes.hpp"
#include "runner/mask/pass_named_references.hpp"
#include "runner/mask/pass_readings.hpp"
#include "runner/mask/pass_states.hpp"
#include "runner/mask/secrets_forms.hpp"
#include "runner/mask/spelling_bytes.hpp"

namespace mendrel {

namespace {

using namespace escape_syntax;
using namespace spelling;

// The scan: one walk over the text with the trie's states under way, fed
// at each place with the byte as it stands and with what the escape
// readers (pass_escapes.hpp) read there; past the places where nothing is
// under way and nothing could start, without reading them.
class Scan {
    using State = SpellingStates::State;

public:
    Scan(std::string_view text, const SpellingTrie& trie, const std::function<void()>& walked)
        : t_(text),
          trie_(trie),
          walked_(walked),
          findings_(text.size(), 8 * trie.longest() + 64),
          reader_(text, findings_),
          states_(text, trie, findings_) {}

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
            if (states_.pending() == 0) {
                const size_t stop = std::min(n, next_walked);
                k = skip(k, stop, utf8_end);
                if (k >= stop) {
                    --k;
                    continue;
                }
            }
            read_place(k, cur, utf8_end);
        }
        states_.finish();
        return findings_.merged();
    }

private:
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
                        if (reader_.read_once(k)) return k;
                        if (const auto word = q_word_at(t_, k); word && word_starts_something(word_text(*word))) return k;
                        ++k;
                        continue;
                    }
                    states_.at(k);
                    if (starts_nothing_quickly(k)) {
                        ++k;
                        continue;
                    }
                    if (!read_straight(k, none_)) {
                        straight_failed_ = k;
                        return k;
                    }
                    ++k;
                    if (states_.pending() > 0) return k;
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
        states_.at(k);
        cur.clear();
        if (states_.pending() > 0) {
            states_.take(k, cur);
        }
        const auto b = static_cast<unsigned char>(t_[k]);
        if (!kTrigger[b]) {
            // The byte as it is: the common case, one step of each state.
            for (const State& s : cur)
                if (s.need == 0) states_.step(s.node, s.start, b, k + 1);
            if (const int32_t node = trie_.root(b); node >= 0) states_.reached(node, k, k + 1);
            return;
        }
        const char one = static_cast<char>(b);
        {
            // A character the text holds whole is read decomposed below,
            // not put together again from its bytes.
            size_t whole = k;
            states_.building(!(b >= 0xC0 && k >= utf8_end && utf8::decode(t_, whole)));
            states_.feed(cur, k, std::string_view(&one, 1), k + 1);
            states_.building(true);
        }
        if (b >= 0x80) {
            if (k >= utf8_end && b >= 0xC0) {
                size_t end = k;
                if (const auto c = utf8::decode(t_, end)) {
                    utf8_end = end;
                    for (const auto& d : decompositions(*c)) states_.feed(cur, k, d, end);
                    if (is_js_space(*c)) {
                        states_.feed(cur, k, " ", end);
                        states_.feed(cur, k, "", end);
                    }
                }
            }
            // A byte of no UTF-8 character: a Latin-1 one.
            if (k >= utf8_end) {
                char latin[2];
                states_.feed(cur, k, std::string_view(latin, encode_utf8(b, latin)), k + 1);
            }
            return;
        }
        if (is_ascii_space(one)) {
            if (one != ' ') states_.feed(cur, k, " ", k + 1);
            states_.feed(cur, k, "", k + 1);
            return;
        }
        if (one == '\\') states_.feed(cur, k, "", k + 1);  // before a character that stands for itself
        if (one == '=' && k + 1 < n && t_[k + 1] == '?') {
            if (auto word = q_word_at(t_, k)) mime_word(cur, k, *word);
        }
        // Most escapes read the same at every depth: read straight from
        // the bytes and fed at once, without keeping their readings.
        // (Not again where the skip found it cannot.)
        if ((straight_failed_ != k || !cur.empty()) && read_straight(k, cur)) return;
        const Units& units = reader_.readings(k, kDepth);
        if (units.full) findings_.loose(k);
        for (const auto& u : units) states_.feed(cur, k, u.text(), u.end);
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
                    if (const int32_t node = scan.trie_.root(c); node >= 0) scan.states_.reached(node, k, end);
                    if (c >= 0xC2) scan.states_.keep_building(end, -1, k, c);
                    if (scan.spaces_start_ && c != ' ' && is_ascii_space(text[0])) scan.states_.feed(cur, k, " ", end);
                    return;
                }
                if (scan.lives_in(text)) scan.states_.feed(cur, k, text, end);
                if (scan.spaces_start_ && text.size() >= 2 && text.size() <= 3 && is_wide_space(text)) scan.states_.feed(cur, k, " ", end);
                return;
            }
            bool space = false;
            if (text.size() == 1) {
                const char c = text[0];
                if (is_lead(c) && !leads.push(Read{c, end})) many_leads = true;
                if (c == '\\') scan.states_.feed(cur, k, "", end);
                space = is_ascii_space(c);
            } else if (text.size() >= 2 && text.size() <= 3) {
                space = is_wide_space(text);
            }
            if (space) {
                if (text != " ") scan.states_.feed(cur, k, " ", end);
                scan.states_.feed(cur, k, "", end);
            }
            scan.states_.feed(cur, k, text, end);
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

    // Whether the pattern started at `node` by the byte at `k` as it stands
    // ends before the bytes after it, as they stand, go on with it: through
    // the rest of the UTF-8 character it starts (bytes no other reading
    // reads), then as start_ends_at_once.
    bool byte_start_ends_at_once(int32_t node, size_t k, size_t utf8_end) const {
        const auto c = static_cast<unsigned char>(t_[k]);
        if (c < 0xC0 || k < utf8_end) return states_.start_ends_at_once(node, k + 1);
        size_t end = k;
        if (!utf8::decode(t_, end)) return states_.start_ends_at_once(node, k + 1);
        if (trie_.ends(node)) return false;
        for (size_t j = k + 1; j < end; ++j) {
            node = trie_.next(node, static_cast<unsigned char>(t_[j]));
            if (node < 0) return true;
            if (trie_.ends(node)) return false;
        }
        return states_.start_ends_at_once(node, end);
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
        if (reader_.read_once(k)) return false;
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
                if (end != EscapeReader::kNoRaw) leads.push(Read{lead, end});
            return reader_.nothing_deeper(leads);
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
            if ((most == 0 || at - from < most) && lead_at(at) && !reader_.goes_on_nothing(at)) return 0;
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
                    reader_.named(t.substr(b1, end - b1), end, b1, made_by);
                    return !made_by.matters && (made_by.leads.size == 0 || reader_.nothing_deeper(made_by.leads));
                }
                if (t[b1] != '#') return !kLead[static_cast<unsigned char>(t[b1])];
                const bool is_hex_ref = t[b1 + 1] == 'x' || t[b1 + 1] == 'X';
                const size_t from = is_hex_ref ? b1 + 2 : b1 + 1;
                if (lead_at(from)) return false;
                uint32_t v = 0;
                const size_t end = digits(from, is_hex_ref ? 16 : 10, 0, v);
                if (end == 0) return false;
                return end == from || made_char(html_number(v), {end, end < n && t[end] == ';' ? end + 1 : EscapeReader::kNoRaw});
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
                                 {end, space ? end + 1 : EscapeReader::kNoRaw, crlf ? end + 2 : EscapeReader::kNoRaw});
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
        if (reader_.read_once(k)) return false;
        FeedSink sink(*this, cur, k);
        return reader_.shallow_direct(k, sink) && (sink.leads.size == 0 || (!sink.many_leads && reader_.nothing_deeper(sink.leads)));
    }

    // Whether, with nothing under way, a pattern may start in a text of
    // two or more bytes that a reading makes, or in the space it may be.
    bool text_starts_something(std::string_view text) const {
        return lives_in(text) || (spaces_start_ && text.size() >= 2 && text.size() <= 3 && is_wide_space(text));
    }

    // Whether a pattern started in `made` ends in it or goes on past it:
    // what a reading makes with nothing under way matters only then.
    bool lives_in(std::string_view made) const { return trie_.lives_in(made); }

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
            states_.feed(cur, k, text, word.end);
            if (next) states_.feed(cur, k, text, *next);
            // The characters it holds whole, decomposed.
            if (!utf8::valid(text)) return;
            for (const auto& d : decomposed_forms(text)) {
                states_.feed(cur, k, d, word.end);
                if (next) states_.feed(cur, k, d, *next);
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

    std::string_view t_;
    const SpellingTrie& trie_;
    const std::function<void()>& walked_;
    Findings findings_;
    EscapeReader reader_;
    SpellingStates states_;
    const bool spaces_start_ = trie_.root(' ') >= 0;  // a pattern starts with a space
    const std::vector<State> none_;  // no state under way
    size_t straight_failed_ = SIZE_MAX;  // where the skip's straight reading last failed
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
