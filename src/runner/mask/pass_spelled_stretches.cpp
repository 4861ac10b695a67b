#include "runner/mask/pass_spelled_stretches.hpp"

#include <algorithm>
#include <utility>

#include "core/heavy_pool.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/windows1252.hpp"
#include "core/work_parts.hpp"
#include "runner/mask/escape_syntax.hpp"
#include "runner/mask/pass_escapes.hpp"
#include "runner/mask/pass_named_references.hpp"
#include "runner/mask/pass_quiet_places.hpp"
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
          states_(text, trie, findings_),
          quiet_(text, trie, reader_, states_) {}

    // The stretches of the patterns that start from `begin` (a byte of
    // no UTF-8 character's middle) up to `limit`, read on past `limit` as
    // far as those go.
    std::vector<Stretch> run(size_t begin = 0, size_t limit = SIZE_MAX) {
        const size_t n = t_.size();
        size_t utf8_end = begin;  // where the last valid UTF-8 character read ends
        std::vector<State> cur;
        size_t next_walked = begin + kWalkedEvery;
        states_.at(begin);
        states_.starts_before(limit);
        for (size_t k = begin; k < n; ++k) {
            if (k >= limit && states_.pending() == 0) break;
            if (k >= next_walked) {
                if (walked_) walked_();
                next_walked += kWalkedEvery;
            }
            if (states_.pending() == 0) {
                const size_t stop = std::min({n, next_walked, limit});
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

    // Of the stretches run() found, the ones a reading it followed spells.
    std::vector<Stretch> spelled() { return findings_.spelled_merged(); }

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
                    if (!quiet_.byte_start_ends_at_once(node, k, utf8_end)) return k;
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
                        const auto word = reader_.word_at(k);
                        if (word) {
                            const std::string& bytes = word_text(*word);
                            if (quiet_.word_starts_something(bytes) || escapes_in(*word, bytes)) return k;
                        }
                        if (!word) reader_.head_escaped_after(k);
                        ++k;
                        continue;
                    }
                    states_.at(k);
                    bool straight_fails = false;
                    if (quiet_.starts_nothing_quickly(k, straight_fails)) {
                        ++k;
                        continue;
                    }
                    if (straight_fails || !read_straight(k, none_)) {
                        straight_failed_ = k;
                        return k;
                    }
                    ++k;
                    if (states_.pending() > 0) return k;
                    continue;
                }
                if (!quiet_.starts_nothing(k, c, utf8_end)) return k;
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
            if (b == '?' && !cur.empty()) into_next_word(k, cur);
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
            if (auto word = reader_.word_at(k)) mime_word(cur, k, *word);
            else reader_.head_escaped_after(k);
        }
        // Most escapes read the same at every depth: read straight from
        // the bytes and fed at once, without keeping their readings.
        // (Not again where the skip found it cannot.)
        if ((straight_failed_ != k || !cur.empty()) && read_straight(k, cur)) return;
        const Units& units = reader_.deepest_readings(k);
        // The readings not held may end far past the place (an escape
        // whose digits escapes write, zeros and all): the decoders read on
        // to as far past the farthest.
        if (units.full) findings_.loose_past(k, units.dropped_end);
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
                if (scan.trie_.lives_in(text)) scan.states_.feed(cur, k, text, end);
                if (scan.spaces_start_ && is_wide_space(text)) scan.states_.feed(cur, k, " ", end);
                return;
            }
            bool space = false;
            if (text.size() == 1) {
                const char c = text[0];
                if (is_lead(c) && !leads.push(Read{c, end})) many_leads = true;
                if (c == '\\') scan.states_.feed(cur, k, "", end);
                space = is_ascii_space(c);
            } else {
                space = is_wide_space(text);
            }
            if (space) {
                if (text != " ") scan.states_.feed(cur, k, " ", end);
                scan.states_.feed(cur, k, "", end);
            }
            scan.states_.feed(cur, k, text, end);
        }
    };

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

    // Whether the bytes a base64 word's text holds may start an escape, or
    // its text is itself written with escapes (`%63` for a "c" of it, an
    // "=" before the padding): the pass reads no escape inside them and
    // reads the text as base64 as it stands, the decoders do both.
    bool escapes_in(const escape_syntax::QWord& word, const std::string& bytes) const {
        if (!word.base64) return false;
        if (std::any_of(bytes.begin(), bytes.end(), [](char b) { return is_lead(b); })) return true;
        bool padding = false;  // an "=" read: only more of them may follow
        for (size_t j = word.text_begin; j < word.text_end; ++j) {
            const char c = t_[j];
            if (c == '%' || c == '\\' || c == '&' || (padding && c != '=')) return true;
            padding = padding || c == '=';
        }
        return false;
    }

    // The states under way at the close of a MIME word's text go on with
    // the text of the word after it, as a decoder joins the two: the
    // close, the white space and the next word's head read as nothing.
    void into_next_word(size_t q, const std::vector<State>& cur) {
        if (q + 1 >= t_.size() || t_[q + 1] != '=') return;
        const auto word = reader_.word_closing_at(q);
        if (!word) return;
        if (const auto next = reader_.next_word_after(word->end)) states_.feed(cur, q, "", *next);
    }

    // A MIME word where it stands: its text's bytes as they are and as
    // Latin-1 or windows-1252 characters, with the white space up to a
    // word after it too. What is under way goes on into a quoted word's
    // text as it stands, read as the rest of the text is (the escapes of
    // other families it holds); a base64 word whose bytes hold escapes
    // goes to the decoders, with what is under way at it.
    void mime_word(const std::vector<State>& cur, size_t k, const escape_syntax::QWord& word) {
        const std::string& bytes = word_text(word);
        if (!cur.empty() && !word.base64) states_.feed(cur, k, "", word.text_begin);
        if (escapes_in(word, bytes)) {
            size_t from = k;
            for (const State& s : cur) from = std::min(from, s.start);
            findings_.found(from, word.end);
            findings_.loose(word.end);
        }
        // Nothing under way: the word matters only where a pattern starts in it.
        if (cur.empty() && !quiet_.word_starts_something(bytes)) return;
        const auto next = reader_.next_word_after(word.end);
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
    QuietPlaces quiet_;
    const bool spaces_start_ = trie_.root(' ') >= 0;  // a pattern starts with a space
    const std::vector<State> none_;  // no state under way
    size_t straight_failed_ = SIZE_MAX;  // where the skip's straight reading last failed
    std::string word_bytes_;
};

}  // namespace

std::vector<Stretch> stretches_that_may_spell(std::string_view text, const SpellingTrie& trie,
                                              const std::function<void()>& walked, size_t parts,
                                              std::vector<Stretch>* spelled) {
    if (spelled) spelled->clear();
    if (trie.empty() || text.empty()) return {};
    if (parts <= 1 || text.size() < 2 * parts) {
        Scan scan(text, trie, walked);
        std::vector<Stretch> found = scan.run();
        if (spelled) *spelled = scan.spelled();
        return found;
    }
    // Each part starts the patterns of its stretch of the text, and follows
    // them past its end as far as they go: a pattern is wholly one part's,
    // whatever reading of the bytes before its start the others follow.
    // A part starts at a byte of no UTF-8 character's middle.
    std::vector<size_t> bounds(parts + 1, text.size());
    bounds[0] = 0;
    for (size_t i = 1; i < parts; ++i) {
        size_t at = std::max(bounds[i - 1], text.size() / parts * i);
        while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80) ++at;
        bounds[i] = at;
    }
    // The caller's `walked` is asked by one part at a time.
    const std::function<void()> walked_once = asked_one_at_a_time(walked);
    std::vector<std::vector<Stretch>> found(parts), found_spelled(parts);
    do_parts(heavy_pool(), parts, [&](size_t i) {
        if (bounds[i] >= bounds[i + 1]) return;
        Scan scan(text, trie, walked_once);
        found[i] = scan.run(bounds[i], bounds[i + 1]);
        if (spelled) found_spelled[i] = scan.spelled();
    });
    auto joined = [&](const std::vector<std::vector<Stretch>>& by_part) {
        spelling::Findings all(text.size(), 0);
        for (const auto& one : by_part)
            for (const Stretch& s : one) all.found(s.begin, s.end);
        return all.merged();
    };
    if (spelled) *spelled = joined(found_spelled);
    return joined(found);
}

}  // namespace mendrel
