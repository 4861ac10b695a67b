#include "runner/mask/spelled_stretches.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "core/windows1252.hpp"
#include "runner/mask/escape_syntax.hpp"
#include "runner/mask/html_entities.hpp"
#include "runner/mask/secrets_forms.hpp"

namespace mendrel {

SpellingTrie::SpellingTrie(const std::vector<std::string>& patterns) {
    std::vector<std::string> all;
    for (const auto& p : patterns) {
        if (p.empty()) continue;
        all.push_back(p);
        if (!utf8::valid(p)) continue;
        for (auto form : {unicode::NormalForm::nfd, unicode::NormalForm::nfkd}) {
            std::string decomposed = unicode::normalize(p, form);
            if (decomposed != p && !decomposed.empty()) all.push_back(std::move(decomposed));
        }
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    // A trie of maps first, then laid out flat, each node's edges side by side.
    struct Build {
        std::map<unsigned char, size_t> children;
        bool ends = false;
    };
    std::vector<Build> build(1);
    for (const auto& p : all) {
        longest_ = std::max(longest_, p.size());
        size_t node = 0;
        for (unsigned char b : p) {
            auto it = build[node].children.find(b);
            if (it == build[node].children.end()) {
                build.push_back(Build{});
                it = build[node].children.emplace(b, build.size() - 1).first;
            }
            node = it->second;
        }
        build[node].ends = true;
    }
    nodes_.resize(build.size());
    for (size_t n = 0; n < build.size(); ++n) {
        nodes_[n].first_edge = static_cast<uint32_t>(edge_bytes_.size());
        nodes_[n].edges = static_cast<uint32_t>(build[n].children.size());
        nodes_[n].ends = build[n].ends;
        for (const auto& [b, child] : build[n].children) {
            edge_bytes_.push_back(b);
            edge_nodes_.push_back(static_cast<int32_t>(child));
        }
    }
    root_.fill(-1);
    for (const auto& [b, child] : build[0].children) root_[b] = static_cast<int32_t>(child);
}

namespace {
size_t g_loose = 0, g_found = 0; size_t g_r[4] = {}; size_t g_c[4] = {}; size_t g_e = 0;
using escape_syntax::base64_value;
using escape_syntax::hex_value;
using escape_syntax::html_number;
using escape_syntax::is_ascii_alnum;
using escape_syntax::is_ascii_alpha;
using escape_syntax::is_surrogate;
using escape_syntax::next_word_after;
using escape_syntax::q_word_at;

// How deep one escape may stand inside others: as deep as the decoders
// read (three in a row).
constexpr int kDepth = 3;
// Places whose readings are kept at once, and places ahead whose states
// are kept in a ring (farther ones, past a long padding, in a map).
constexpr size_t kCachePlaces = 1024;
constexpr size_t kRing = 4096;
// The most states one place keeps, and the most readings a run of digits
// or the digits of one escape follow, before the pass gives up being
// precise there and keeps the stretch for the decoders.
constexpr size_t kMostStates = 64;
constexpr size_t kMostPaths = 16;
constexpr size_t kWalkedEvery = 64 * 1024;

// Bytes a reading other than the byte itself may start at: the leads of
// escapes, "+" and "_" (a space in a form or a MIME word), white space
// (collapsed or dropped), and bytes beyond ASCII (Latin-1, decomposed).
constexpr std::array<bool, 256> make_triggers() {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("%\\&=+_ \t\n\v\f\r")) t[c] = true;
    for (size_t b = 0x80; b < 256; ++b) t[b] = true;
    return t;
}
constexpr std::array<bool, 256> kTrigger = make_triggers();

constexpr std::array<bool, 256> make_leads() {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("%\\&=+_")) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> kLead = make_leads();
bool is_lead(char c) { return kLead[static_cast<unsigned char>(c)]; }
bool is_ascii_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// One reading of the bytes from a place: what it makes, and where it ends.
struct Unit {
    std::string bytes;
    size_t end = 0;
};
using Units = std::vector<Unit>;

void add_unit(Units& out, std::string_view bytes, size_t end) {
    for (const auto& u : out)
        if (u.end == end && u.bytes == bytes) return;
    out.push_back(Unit{std::string(bytes), end});
}

void add_char(Units& out, char32_t c, size_t end) {
    std::string bytes;
    utf8::append(bytes, c);
    add_unit(out, bytes, end);
}

// A byte an escape spells: as it is, and where it is no UTF-8 the
// character of that number (a Latin-1 text escaped byte by byte).
void add_byte(Units& out, uint32_t byte, size_t end) {
    add_unit(out, std::string(1, static_cast<char>(byte)), end);
    if (byte >= 0x80) add_char(out, static_cast<char32_t>(byte), end);
}

// A character's decomposed forms where they differ from it, asked of ICU
// once per character and thread.
const std::vector<std::string>& decompositions(char32_t c) {
    thread_local std::unordered_map<char32_t, std::vector<std::string>> known;
    auto it = known.find(c);
    if (it != known.end()) return it->second;
    std::string text;
    utf8::append(text, c);
    std::vector<std::string> forms;
    for (auto form : {unicode::NormalForm::nfd, unicode::NormalForm::nfkd}) {
        std::string d = unicode::normalize(text, form);
        if (d != text && !d.empty() && std::find(forms.begin(), forms.end(), d) == forms.end()) forms.push_back(std::move(d));
    }
    return known.emplace(c, std::move(forms)).first->second;
}

class Scan {
public:
    Scan(std::string_view text, const SpellingTrie& trie, const std::function<void()>& walked)
        : t_(text), trie_(trie), walked_(walked), loose_reach_(8 * trie.longest() + 64) {
        for (auto& level : cache_) level.resize(kCachePlaces);
        ring_.resize(kRing);
    }

    std::vector<Stretch> run() {
        const size_t n = t_.size();
        size_t utf8_end = 0;  // where the last valid UTF-8 character read ends
        std::vector<State> cur;
        for (size_t k = 0; k < n; ++k) {
            if (walked_ && k > 0 && k % kWalkedEvery == 0) walked_();
            current_ = k;
            cur.clear();
            std::swap(cur, ring_[k % kRing]);
            if (!far_.empty() && far_.begin()->first == k) {
                for (const State& s : far_.begin()->second) cur.push_back(s);
                far_.erase(far_.begin());
            }
            const auto b = static_cast<unsigned char>(t_[k]);
            if (!kTrigger[b]) {
                // The byte as it is: the common case, one step of each state.
                for (const State& s : cur) step(s.node, s.start, b, k + 1);
                if (const int32_t node = trie_.root(b); node >= 0) reached(node, k, k + 1);
                continue;
            }
            const char one[1] = {static_cast<char>(b)};
            feed(cur, k, std::string_view(one, 1), k + 1);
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
                    std::string latin;
                    utf8::append(latin, static_cast<char32_t>(b));
                    feed(cur, k, latin, k + 1);
                }
            } else if (is_ascii_space(static_cast<char>(b))) {
                if (b != ' ') feed(cur, k, " ", k + 1);
                feed(cur, k, "", k + 1);
            } else if (b == '\\') {
                // A backslash before a character that stands for itself.
                feed(cur, k, "", k + 1);
            }
            if (b < 0x80 && is_lead(static_cast<char>(b))) {
                const Units units = readings(k, kDepth);
                for (const Unit& u : units) feed(cur, k, u.bytes, u.end);
            }
        }
        std::sort(found_.begin(), found_.end(), [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
        std::vector<Stretch> merged;
        for (const Stretch& s : found_) {
            if (!merged.empty() && s.begin <= merged.back().end) merged.back().end = std::max(merged.back().end, s.end);
            else merged.push_back(s);
        }
        return merged;
    }

private:
    struct State {
        int32_t node;
        size_t start;
    };

    // A pattern may be spelled from `start` to `end`.
    void found(size_t start, size_t end) { ++g_found; found_.push_back(Stretch{start, std::min(end, t_.size())}); }
    // Where the pass cannot follow every reading: the stretch from `at` as
    // far as any spelling found from there may reach goes to the decoders.
    void loose(size_t at) { ++g_loose; found(at, at + loose_reach_); }

    void keep(size_t at, int32_t node, size_t start) {
        if (at >= t_.size()) return;
        std::vector<State>& states = at - current_ < kRing ? ring_[at % kRing] : far_[at];
        for (State& s : states)
            if (s.node == node) {
                s.start = std::min(s.start, start);
                return;
            }
        if (states.size() >= kMostStates) {
            ++g_r[3]; loose(start);
            return;
        }
        states.push_back(State{node, start});
    }

    void reached(int32_t node, size_t start, size_t end) {
        if (trie_.ends(node)) found(start, end);
        keep(end, node, start);
    }

    void step(int32_t node, size_t start, unsigned char b, size_t end) {
        const int32_t next = trie_.next(node, b);
        if (next >= 0) reached(next, start, end);
    }

    // The states at `k` and new ones from the root, through one reading.
    void feed(const std::vector<State>& cur, size_t k, std::string_view bytes, size_t end) {
        if (bytes.empty()) {
            for (const State& s : cur) keep(end, s.node, s.start);
            return;
        }
        auto walk = [&](int32_t node, size_t start, size_t from) {
            for (size_t j = from; j < bytes.size(); ++j) {
                node = j == from && node < 0 ? trie_.root(static_cast<unsigned char>(bytes[j]))
                                              : trie_.next(node, static_cast<unsigned char>(bytes[j]));
                if (node < 0) return;
                if (trie_.ends(node)) found(start, end);
            }
            keep(end, node, start);
        };
        for (const State& s : cur) walk(s.node, s.start, 0);
        // A pattern may start at any byte of what the reading makes.
        for (size_t j = 0; j < bytes.size(); ++j) walk(-1, k, j);
    }

    // The single ASCII characters readable at `pos` with escapes up to
    // `depth` deep: the byte itself, and what escapes there spell.
    template <class F>
    void each_ascii(size_t pos, int depth, F&& f) {
        ++g_e;
        if (pos >= t_.size()) return;
        const auto b = static_cast<unsigned char>(t_[pos]);
        if (b < 0x80) f(static_cast<char>(b), pos + 1);
        if (b >= 0x80 || !is_lead(static_cast<char>(b))) return;
        touched_lead_ = true;
        if (depth <= 0) return;
        std::pair<char, size_t> made[8];
        size_t count = 0;
        for (const Unit& u : readings(pos, depth))
            if (u.bytes.size() == 1 && static_cast<unsigned char>(u.bytes[0]) < 0x80 && count < 8)
                made[count++] = {u.bytes[0], u.end};
        for (size_t i = 0; i < count; ++i) f(made[i].first, made[i].second);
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

    // A few values, held in place.
    template <class T, size_t N>
    struct Few {
        T items[N];
        size_t size = 0;
        bool push(const T& v) {
            if (size == N) return false;
            items[size++] = v;
            return true;
        }
        const T* begin() const { return items; }
        const T* end() const { return items + size; }
    };
    using Paths = Few<std::pair<uint32_t, size_t>, kMostPaths>;

    // The values of `count` hex digits from `pos`, and where each reading
    // of them ends.
    Paths hex_digits(size_t pos, int depth, int count, size_t at) {
        // The digits as they stand where no escape can stand for one.
        if (const size_t stop = raw_run_end(pos, depth, static_cast<size_t>(count), [](char c) { return hex_value(c) >= 0; });
            stop != kNoRaw) {
            Paths one;
            if (stop == pos + static_cast<size_t>(count))
                one.push({escape_syntax::hex_number(t_, pos, static_cast<size_t>(count)), stop});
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
    struct Number {
        uint32_t value = 0;
        size_t end = 0;
    };
    Few<Number, kMostPaths> numbers(size_t pos, int depth, int base, size_t most, size_t at) {
        auto digit = [base](char c) { return base == 16 ? hex_value(c) : (c >= '0' && c < '0' + base ? c - '0' : -1); };
        if (const size_t stop = raw_run_end(pos, depth, most, [&](char c) { return digit(c) >= 0; }); stop != kNoRaw) {
            Few<Number, kMostPaths> one;
            if (stop > pos) {
                uint32_t v = 0;
                for (size_t k = pos; k < stop; ++k)
                    v = std::min<uint32_t>(v * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit(t_[k])), 0x110000);
                one.push({v, stop});
            }
            return one;
        }
        struct Path {
            uint32_t value;
            size_t end, digits;
        };
        Few<Number, kMostPaths> done;
        Few<Path, kMostPaths> paths, next;
        paths.push({0, pos, 0});
        while (paths.size > 0) {
            next.size = 0;
            for (const Path& p : paths) {
                bool went_on = false;
                if (most == 0 || p.digits < most)
                    each_ascii(p.end, depth, [&](char c, size_t e) {
                        const int d = digit(c);
                        if (d < 0) return;
                        went_on = true;
                        const uint32_t v = std::min<uint32_t>(p.value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d), 0x110000);
                        if (!next.push({v, e, p.digits + 1})) loose(at);
                    });
                if (!went_on && p.digits > 0 && !done.push({p.value, p.end})) loose(at);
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
    std::vector<Name> names(size_t pos, int depth, size_t at) {
        std::vector<Name> done, paths(1), next;
        while (!paths.empty()) {
            next.clear();
            for (const Name& p : paths) {
                bool went_on = false;
                if (p.text.size() < 32)
                    each_ascii(p.text.empty() ? pos : p.ends[p.text.size() - 1], depth, [&](char c, size_t e) {
                        if (!is_ascii_alnum(c)) return;
                        went_on = true;
                        if (next.size() + done.size() >= kMostPaths) return loose(at);
                        Name longer = p;
                        longer.ends[longer.text.size()] = e;
                        longer.text.push_back(c);
                        next.push_back(std::move(longer));
                    });
                if (!went_on && !p.text.empty()) done.push_back(p);
            }
            std::swap(paths, next);
        }
        return done;
    }

    // What the escapes that start at `pos` spell, read up to `depth` deep.
    const Units& readings(size_t pos, int depth) {
        // Readings that no deeper escape can change are kept once, for
        // every depth.
        if (depth > 1) {
            const Units& shallow = readings(pos, 1);
            const Slot& first = cache_[0][pos % kCachePlaces];
            if (first.pos == pos && first.same_deeper) return shallow;
        }
        Slot& slot = cache_[static_cast<size_t>(depth - 1)][pos % kCachePlaces];
        if (slot.pos == pos) return slot.units;
        Units& out = scratch_[static_cast<size_t>(depth - 1)];
        out.clear();
        const bool touched = touched_lead_;
        touched_lead_ = false;
        compute(pos, depth, out);
        bool same_deeper = false;
        if (depth == 1) {
            // Deeper, an escape reads what other escapes spell: at a lead
            // byte after its own, or from a lead its own readings spell.
            same_deeper = !touched_lead_;
            for (const Unit& u : out)
                if (u.bytes.size() == 1 && is_lead(u.bytes[0])) same_deeper = false;
        }
        touched_lead_ = touched || touched_lead_;
        Slot& again = cache_[static_cast<size_t>(depth - 1)][pos % kCachePlaces];
        again.pos = pos;
        again.same_deeper = same_deeper;
        again.units = out;
        return again.units;
    }

    void compute(size_t pos, int depth, Units& out) {
        ++g_c[depth];
        // The lead as it is, and as a shallower escape at the same place
        // spells it ("%25" for "%").
        std::pair<char, size_t> leads[8];
        size_t count = 0;
        leads[count++] = {t_[pos], pos + 1};
        if (depth > 1)
            for (const Unit& u : readings(pos, depth - 1))
                if (u.bytes.size() == 1 && is_lead(u.bytes[0]) && count < 8) leads[count++] = {u.bytes[0], u.end};
        for (size_t i = 0; i < count; ++i) after_lead(pos, leads[i].first, leads[i].second, depth - 1, i == 0, out);
        if (depth > 1)
            for (const Unit& u : readings(pos, depth - 1)) add_unit(out, u.bytes, u.end);
        // What escapes spell as white space is collapsed or dropped; an
        // escaped backslash may stand before a character that stands for
        // itself.
        const size_t made = out.size();
        for (size_t i = 0; i < made; ++i) {
            if (out[i].bytes.empty() || out[i].bytes.size() > 3) continue;
            const auto first = static_cast<unsigned char>(out[i].bytes[0]);
            if (first != '\\' && !(first < 0x80 && is_ascii_space(static_cast<char>(first))) && first < 0xC2) continue;
            const Unit u = out[i];
            size_t at = 0;
            const auto c = utf8::decode(u.bytes, at);
            if (!c || at != u.bytes.size()) continue;
            if (*c == '\\') add_unit(out, "", u.end);
            if (is_js_space(*c)) {
                add_unit(out, " ", u.end);
                add_unit(out, "", u.end);
            }
        }
    }

    void after_lead(size_t pos, char lead, size_t e, int depth, bool raw, Units& out) {
        switch (lead) {
            case '%': return percent(pos, e, depth, out);
            case '+':
            case '_': return add_unit(out, " ", e);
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
                each_ascii(q, depth, [&](char c1, size_t e1) {
                    if (c1 != prefix) return;
                    each_ascii(e1, depth, [&](char c2, size_t e2) {
                        if (c2 != 'u' && !(prefix == '%' && c2 == 'U')) return;
                        for (const auto& [low, q2] : hex_digits(e2, depth, 4, pos))
                            if (low >= 0xDC00 && low <= 0xDFFF) add_char(out, 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00), q2);
                    });
                });
            } else if (!is_surrogate(v)) {
                add_char(out, v, q);
            }
        }
    }

    void percent(size_t pos, size_t e, int depth, Units& out) {
        for (const auto& [v, q] : hex_digits(e, depth, 2, pos)) add_byte(out, v, q);
        each_ascii(e, depth, [&](char c, size_t e1) {
            if (c == 'u' || c == 'U') utf16_unit(pos, e1, depth, '%', out);
        });
    }

    void backslash(size_t pos, size_t e, int depth, Units& out) {
        each_ascii(e, depth, [&](char d, size_t e1) {
            switch (d) {
                case 'b':
                    add_unit(out, "\b", e1);
                    break;
                case 'f':
                    add_unit(out, "\f", e1);
                    break;
                case 'n': return add_unit(out, "\n", e1);
                case 'r':
                    add_unit(out, "\r", e1);
                    break;
                case 't':
                    add_unit(out, "\t", e1);
                    break;
                case 'v': return add_unit(out, "\v", e1);
                case '\n': return add_unit(out, "", e1);
                case '\r':
                    add_unit(out, "", e1);
                    each_ascii(e1, depth, [&](char c, size_t e2) {
                        if (c == '\n') add_unit(out, "", e2);
                    });
                    return;
                case 'x':
                    for (const auto& [v, q] : hex_digits(e1, depth, 2, pos)) add_char(out, v, q);
                    break;
                case 'u': {
                    each_ascii(e1, depth, [&](char c, size_t e2) {
                        if (c != '{') return;
                        for (const Number& n : numbers(e2, depth, 16, 0, pos))
                            each_ascii(n.end, depth, [&](char close, size_t e3) {
                                if (close == '}' && n.value <= 0x10FFFF && !is_surrogate(n.value)) add_char(out, n.value, e3);
                            });
                    });
                    utf16_unit(pos, e1, depth, '\\', out);
                    break;
                }
                default: break;
            }
            if (d >= '0' && d <= '7') {
                // Legacy octal: up to three digits while below 0400.
                for (const Number& n : numbers(e, depth, 8, d <= '3' ? 3 : 2, pos)) add_char(out, n.value, n.end);
            }
            if (hex_value(d) >= 0) {
                // A CSS escape: up to six hex digits, and one white space after them.
                for (const Number& n : numbers(e, depth, 16, 6, pos)) {
                const char32_t c = n.value == 0 || n.value > 0x10FFFF || is_surrogate(n.value) ? 0xFFFD : n.value;
                add_char(out, c, n.end);
                each_ascii(n.end, depth, [&](char s, size_t e2) {
                    if (s == ' ' || s == '\t' || s == '\n' || s == '\f') add_char(out, c, e2);
                    if (s == '\r') {
                        add_char(out, c, e2);
                        each_ascii(e2, depth, [&](char lf, size_t e3) {
                            if (lf == '\n') add_char(out, c, e3);
                        });
                    }
                });
                }
            }
        });
    }

    void reference(size_t pos, size_t e, int depth, Units& out) {
        each_ascii(e, depth, [&](char c, size_t e1) {
            if (c == '#') {
                auto numeric = [&](const Few<Number, kMostPaths>& found) {
                    for (const Number& n : found) {
                    const char32_t v = html_number(n.value);
                    add_char(out, v, n.end);
                    each_ascii(n.end, depth, [&](char semi, size_t e3) {
                        if (semi == ';') add_char(out, v, e3);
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
            for (const Name& name : names(e, depth, pos)) {
                each_ascii(name.ends[name.text.size() - 1], depth, [&](char semi, size_t e2) {
                    if (semi != ';') return;
                    if (auto value = html_named_reference(name.text + ";")) add_unit(out, *value, e2);
                });
                for (size_t len = std::min<size_t>(name.text.size(), 6); len >= 2; --len)
                    if (auto value = html_legacy_reference(std::string_view(name.text).substr(0, len)))
                        add_unit(out, *value, name.ends[len - 1]);
            }
        });
    }

    void quoted(size_t pos, size_t e, int depth, bool raw, Units& out) {
        for (const auto& [v, q] : hex_digits(e, depth, 2, pos)) add_byte(out, v, q);
        each_ascii(e, depth, [&](char c, size_t e1) {
            if (c == '\n') add_unit(out, "", e1);
            if (c == '\r')
                each_ascii(e1, depth, [&](char lf, size_t e2) {
                    if (lf == '\n') add_unit(out, "", e2);
                });
            if (c != '?') return;
            // A MIME word is read where it stands as it is; one that
            // escapes spell goes to the decoders.
            if (raw && e == pos + 1 && e1 == e + 1) {
                if (auto word = q_word_at(t_, pos)) mime_word(*word, out);
            } else {
                ++g_r[2]; loose(pos);
            }
        });
    }

    // A MIME word's text, its bytes as they are and as Latin-1 or
    // windows-1252 characters; with the white space up to a word after it
    // too.
    void mime_word(const escape_syntax::QWord& word, Units& out) {
        std::string bytes;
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
                if (t_[j] == '=' && j + 3 <= word.text_end && escape_syntax::is_hex(t_, j + 1, 2)) {
                    bytes.push_back(static_cast<char>(escape_syntax::hex_number(t_, j + 1, 2)));
                    j += 3;
                } else {
                    bytes.push_back(t_[j] == '_' ? ' ' : t_[j]);
                    ++j;
                }
            }
        }
        std::vector<std::string> readings = {bytes};
        if (std::any_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; })) {
            std::string latin, windows;
            for (char b : bytes) {
                const auto u = static_cast<unsigned char>(b);
                utf8::append(latin, static_cast<char32_t>(u));
                utf8::append(windows, u >= 0x80 ? windows1252::decode(u) : static_cast<char32_t>(u));
            }
            readings.push_back(std::move(latin));
            readings.push_back(std::move(windows));
        }
        const auto next = next_word_after(t_, word.end);
        for (const auto& r : readings) {
            add_unit(out, r, word.end);
            if (next) add_unit(out, r, *next);
        }
    }

    struct Slot {
        size_t pos = std::string_view::npos;
        bool same_deeper = false;
        Units units;
    };

    std::string_view t_;
    const SpellingTrie& trie_;
    const std::function<void()>& walked_;
    const size_t loose_reach_;
    std::array<std::vector<Slot>, kDepth> cache_;
    std::array<Units, kDepth> scratch_;  // what each depth's reading is written to
    bool touched_lead_ = false;          // a reading read a lead byte after its own
    std::vector<std::vector<State>> ring_;
    std::map<size_t, std::vector<State>> far_;
    size_t current_ = 0;
    std::vector<Stretch> found_;
};

}  // namespace

std::vector<Stretch> stretches_that_may_spell(std::string_view text, const SpellingTrie& trie,
                                              const std::function<void()>& walked) {
    if (trie.empty() || text.empty()) return {};
    auto r = Scan(text, trie, walked).run();
    if (std::getenv("MF_DEBUG")) {
        size_t bytes = 0;
        for (auto& x : r) bytes += x.end - x.begin;
        fprintf(stderr, "stretches %zu bytes %zu of %zu loose %zu found %zu r %zu %zu %zu %zu c %zu %zu %zu e %zu\n", r.size(), bytes, text.size(), g_loose, g_found, g_r[0], g_r[1], g_r[2], g_r[3], g_c[1], g_c[2], g_c[3], g_e);
    }
    return r;
}

}  // namespace mendrel
