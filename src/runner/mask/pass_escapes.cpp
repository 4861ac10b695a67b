// The escape readers of the pass: each escape's reading at every depth,
// the runs of digits and names read along every reading, and the readings
// kept per place.

#include "runner/mask/pass_escapes.hpp"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text.hpp"

namespace mendrel::spelling {

using namespace escape_syntax;

namespace {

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

}  // namespace

EscapeReader::EscapeReader(std::string_view text, Findings& findings)
    : t_(text),
      findings_(findings),
      work_(workspace()),
      cache_(work_.levels->cache),
      kept_(work_.levels->kept),
      first_read_(work_.first_read) {
    base_ = work_.next_base;
    work_.next_base += text.size() + 1;
}

EscapeReader::Workspace& EscapeReader::workspace() {
    thread_local Workspace work;
    return work;
}

bool EscapeReader::nothing_deeper(const Few<Read, 4>& leads, int depth) {
    for (const Read& made : leads)
        if (!escapes_nothing_after(made.c, made.end, depth)) return false;
    return true;
}

bool EscapeReader::escapes_nothing_after(char lead, size_t e, int depth) {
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

bool EscapeReader::goes_on_nothing(size_t at) {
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

template <class F>
void EscapeReader::each_ascii(size_t pos, int depth, F&& f) {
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
    if (read_through_ >= kMostThrough) {
        // However many breaks follow in a row.
        size_t after = pos;
        for (size_t i = 0; i < empty; ++i) after = std::max(after, through[i] + line_breaks_from(t_, through[i]));
        findings_.loose_past(pos, after);
        return;
    }
    ++read_through_;
    for (size_t i = 0; i < empty; ++i) each_ascii(through[i], depth, f);
    --read_through_;
}

template <class Accept>
size_t EscapeReader::raw_run_end(size_t pos, int depth, size_t most, Accept&& accept) {
    size_t k = pos;
    while (k < t_.size() && (most == 0 || k - pos < most) && accept(t_[k])) ++k;
    if (k < t_.size() && (most == 0 || k - pos < most) && kLead[static_cast<unsigned char>(t_[k])]) {
        touched_lead_ = true;
        if (depth > 0) return kNoRaw;
    }
    return k;
}

EscapeReader::Paths EscapeReader::hex_digits(size_t pos, int depth, int count, size_t at) {
    if (const size_t stop = raw_run_end(pos, depth, static_cast<size_t>(count), [](char c) { return hex_value(c) >= 0; });
        stop != kNoRaw) {
        Paths one;
        if (stop == pos + static_cast<size_t>(count)) one.push({hex_number(t_, pos, static_cast<size_t>(count)), stop});
        return one;
    }
    // The digits before the lead that stops the run read only as
    // themselves: one path, taken at once.
    uint32_t value = 0;
    size_t k = pos;
    int i = 0;
    for (; i < count && k < t_.size() && hex_value(t_[k]) >= 0; ++i, ++k) value = value * 16 + static_cast<uint32_t>(hex_value(t_[k]));
    Paths paths, next;
    paths.push({value, k});
    for (; i < count && paths.size > 0; ++i) {
        next.size = 0;
        for (const auto& [v, p] : paths)
            each_ascii(p, depth, [&, v = v](char c, size_t e) {
                if (const int h = hex_value(c); h >= 0 && !next.push({v * 16 + static_cast<uint32_t>(h), e})) findings_.loose(at);
            });
        paths = next;
    }
    return paths;
}

EscapeReader::Paths EscapeReader::numbers(size_t pos, int depth, int base, size_t most, size_t at) {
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
    // The digits before the lead that stops the run read only as
    // themselves: one path, taken at once.
    Path first{0, pos, 0};
    for (; (most == 0 || first.digits < most) && first.end < t_.size() && digit(t_[first.end]) >= 0; ++first.end, ++first.digits)
        first.value = times(first.value, digit(t_[first.end]));
    paths.push(first);
    // Where some reading is not followed, the decoders read the stretch
    // as far on as the run was read: escapes that write its zeros ("&#x"
    // and "&#48;" a few hundred times) may take it past where the stretch
    // around `at` reaches.
    bool lost = false;
    size_t farthest = pos;
    while (paths.size > 0) {
        next.size = 0;
        for (const Path& p : paths) {
            farthest = std::max(farthest, p.end);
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
                    if (!next.push({times(p.value, d), e, p.digits + 1})) lost = true;
                });
            if ((!went_on || stops) && p.digits > 0 && !done.push({p.value, p.end})) lost = true;
        }
        paths = next;
    }
    if (lost) findings_.loose_past(at, farthest);
    return done;
}

template <class F>
void EscapeReader::each_name(size_t pos, int depth, size_t at, F&& f) {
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
                    if (next.size() + found >= kMostPaths) return findings_.loose(at);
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

const Units& EscapeReader::readings(size_t pos, int depth) {
    // Kept already, at this depth or at a shallower one that no deeper
    // escape can change: found without a call per depth.
    const size_t slot_at = pos % kCachePlaces;
    for (int d = 1; d <= depth; ++d) {
        const Slot& kept = cache_[static_cast<size_t>(d - 1)][slot_at];
        if (kept.pos != base_ + pos) break;
        if (d == depth || kept.same_deeper) return kept_[static_cast<size_t>(d - 1)][slot_at];
    }
    return read_and_keep(pos, depth);
}

const Units& EscapeReader::deepest_readings(size_t pos) {
    const Units& shallower = readings(pos, kDepth - 1);
    const size_t slot_at = pos % kCachePlaces;
    for (int d = 1; d < kDepth; ++d) {
        const Slot& kept = cache_[static_cast<size_t>(d - 1)][slot_at];
        if (kept.pos != base_ + pos || kept.same_deeper) return readings(pos, kDepth);
    }
    if (const Slot& deepest = cache_[static_cast<size_t>(kDepth - 1)][slot_at]; deepest.pos == base_ + pos)
        return kept_[static_cast<size_t>(kDepth - 1)][slot_at];
    return deepest_adds_nothing(pos) ? shallower : readings(pos, kDepth);
}

bool EscapeReader::deepest_adds_nothing(size_t pos) {
    // The deepest reading is the one shallower, with what the lead at
    // `pos` read again and each lead that one makes go on with, a depth
    // shallower again, added (compute()). A reading added again is kept
    // once, so that adds nothing where there is room for it.
    static_assert(kDepth == 3, "the readings two depths down are the first ones");
    constexpr int below = kDepth - 1;
    const size_t slot_at = pos % kCachePlaces;
    const Units& shallower = kept_[static_cast<size_t>(below - 1)][slot_at];
    const Units& first = kept_[0][slot_at];
    if (shallower.full || shallower.count >= Units::kMost) return false;
    const size_t n = t_.size();
    auto holds = [](const Units& units, char c, size_t end) {
        for (const auto& u : units)
            if (u.end == end && u.is_char(c)) return true;
        return false;
    };
    // The two hex digits of a "%" or "=" from `q` (the first as it
    // stands), read `below` deep, where the same escape read one depth
    // shallower made its bytes among the shallower readings: where the
    // second is a lead, each hex digit read there must make a byte those
    // hold already (one below 0x80, a reading of its own).
    auto pair_made = [&](size_t q) {
        if (q + 1 >= n || !kLead[static_cast<unsigned char>(t_[q + 1])]) return true;
        const int high = hex_value(t_[q]);
        if (high > 7 || q + 1 - pos >= kCachePlaces) return false;
        for (const auto& u : readings(q + 1, below)) {
            if (u.read_past() && u.end > q + 1) return false;
            if (u.size != 1) continue;
            const int low = hex_value(u.bytes[0]);
            if (low >= 0 && !holds(shallower, static_cast<char>(high * 16 + low), u.end)) return false;
        }
        return true;
    };
    // A run of digits in `base` from `from` (at most `most`), the first
    // as it stands: where it ends, where no reading of the lead that stops
    // it, `below` deep, makes a digit or is read past; none otherwise.
    auto run_end = [&](size_t from, int base, size_t most) -> std::optional<size_t> {
        auto digit = [base](char c) { return base == 16 ? hex_value(c) >= 0 : c >= '0' && c < '0' + base; };
        size_t k = from;
        while (k < n && k - from < most && digit(t_[k])) ++k;
        if (k >= n || k - from >= most || !kLead[static_cast<unsigned char>(t_[k])]) return k;
        if (k - pos >= kCachePlaces) return std::nullopt;
        for (const auto& u : readings(k, below))
            if ((u.read_past() && u.end > k) || (u.size == 1 && digit(u.bytes[0]))) return std::nullopt;
        return k;
    };
    // Whether no reading of the lead at `at`, `below` deep, makes one of
    // `chars` or is read past (a byte as it stands reads as itself at
    // every depth).
    auto lead_makes_none = [&](size_t at, std::string_view chars) {
        if (at >= n || !kLead[static_cast<unsigned char>(t_[at])]) return true;
        if (at - pos >= kCachePlaces) return false;
        for (const auto& u : readings(at, below))
            if ((u.read_past() && u.end > at) || (u.size == 1 && chars.find(u.bytes[0]) != std::string_view::npos))
                return false;
        return true;
    };
    // The lead as it is, read again where the shallower reading read a
    // lead after it: where its own first reading read none, it reads the
    // same at every depth (what the first depth made of it). Else, with a
    // first byte after it that stands as it is: "%" or "=" before a hex
    // digit makes the bytes the shallower reading of it made, where what
    // it reads after that digit does; "+" or "_", the space; a decimal
    // reference or a CSS, octal or "\x" escape, the character the
    // shallower reading made, where no reading of the lead that ends its
    // digits makes a digit, nor its ";" or white space.
    if (cache_[static_cast<size_t>(below - 1)][slot_at].touched && cache_[0][slot_at].touched) {
        const char d = pos + 1 < n ? t_[pos + 1] : '\0';
        if (pos + 1 < n && kLead[static_cast<unsigned char>(d)]) return false;
        switch (t_[pos]) {
            case '%':
            case '=':
                if (pos + 1 >= n || hex_value(d) < 0 || !pair_made(pos + 1)) return false;
                break;
            case '+':
            case '_': break;
            case '&': {
                // A decimal reference: its number, and the ";" after it.
                if (d != '#' || pos + 2 >= n) return false;
                const char x = t_[pos + 2];
                if (x == 'x' || x == 'X' || kLead[static_cast<unsigned char>(x)]) return false;
                const auto end = run_end(pos + 2, 10, SIZE_MAX);
                if (!end || !lead_makes_none(*end, ";")) return false;
                break;
            }
            case '\\': {
                // A CSS or octal escape (its digits, and the white space a
                // CSS one takes after them), "\x" and its two digits, or a
                // character that reads as itself.
                if (pos + 1 >= n || d == 'u' || d == 'U' || d == '\r') return false;
                if (d == 'x') {
                    if (pos + 2 < n && kLead[static_cast<unsigned char>(t_[pos + 2])]) return false;
                    if (pos + 2 < n && hex_value(t_[pos + 2]) >= 0 && !pair_made(pos + 2)) return false;
                    break;
                }
                if (d >= '0' && d <= '7' && !run_end(pos + 1, 8, d <= '3' ? 3 : 2)) return false;
                if (hex_value(d) >= 0) {
                    const auto end = run_end(pos + 1, 16, 6);
                    if (!end) return false;
                    if (*end < n && t_[*end] == '\r') return false;
                    if (!lead_makes_none(*end, " \t\n\f\r")) return false;
                }
                break;
            }
            default: return false;
        }
    }
    // Each lead the shallower reading makes, where no character read
    // after it (one depth shallower again) goes on with an escape it
    // begins, makes nothing: a hex digit or "u" after "%"; a hex digit, a
    // line break or "?" after "="; "#" or a letter after "&"; a hex digit
    // or a letter of a JavaScript escape after a backslash. "%" or "="
    // before a hex digit as it stands that the first depth made already,
    // read one depth shallower in the shallower reading, is read as the
    // lead at `pos` is. "+" or "_" makes the space, where the reading made
    // it already. Where a reading after a lead makes nothing and is read
    // past, the full reading reads on.
    Read leads[Units::kMost];
    size_t count = 0;
    for (const auto& u : shallower)
        if (u.size == 1 && is_lead(u.bytes[0])) leads[count++] = {u.bytes[0], u.end};
    auto goes_on = [](char lead, char c) {
        switch (lead) {
            case '%': return hex_value(c) >= 0 || c == 'u' || c == 'U';
            case '=': return hex_value(c) >= 0 || c == '\n' || c == '\r' || c == '?';
            case '&': return c == '#' || is_ascii_alpha(c);
            case '\\':
                return hex_value(c) >= 0 || c == 'n' || c == 'r' || c == 't' || c == 'v' || c == 'x' || c == 'u' ||
                       c == '\n' || c == '\r';
            default: return true;
        }
    };
    for (size_t i = 0; i < count; ++i) {
        const char lead = leads[i].c;
        const size_t e = leads[i].end;
        if (lead == '+' || lead == '_') {
            if (!holds(shallower, ' ', e)) return false;
            continue;
        }
        if (e >= n) continue;
        // Where the readings there are kept apart from the place's own.
        if (e - pos >= kCachePlaces) return false;
        const auto b = static_cast<unsigned char>(t_[e]);
        if ((lead == '%' || lead == '=') && hex_value(static_cast<char>(b)) >= 0) {
            if (!holds(first, lead, e) || !pair_made(e)) return false;
            continue;
        }
        if (b < 0x80 && goes_on(lead, static_cast<char>(b))) return false;
        if (!kLead[b]) continue;
        for (const auto& u : readings(e, below)) {
            if (u.read_past() && u.end > e) return false;
            if (u.size == 1 && static_cast<unsigned char>(u.bytes[0]) < 0x80 && goes_on(lead, u.bytes[0])) return false;
        }
    }
    // The readings below are still those kept for the place.
    for (int d = 1; d <= below; ++d)
        if (cache_[static_cast<size_t>(d - 1)][slot_at].pos != base_ + pos) return false;
    return true;
}

const Units& EscapeReader::read_and_keep(size_t pos, int depth) {
    // Readings that no deeper escape can change are kept once, for
    // every depth.
    for (int shallower = 1; shallower < depth; ++shallower) {
        const Units& units = readings(pos, shallower);
        const Slot& slot = cache_[static_cast<size_t>(shallower - 1)][pos % kCachePlaces];
        if (slot.pos == base_ + pos && slot.same_deeper) return units;
    }
    Slot& slot = cache_[static_cast<size_t>(depth - 1)][pos % kCachePlaces];
    Units& out = kept_[static_cast<size_t>(depth - 1)][pos % kCachePlaces];
    if (slot.pos == base_ + pos) return out;
    // Written in place: the readings this one reads are shallower, kept
    // in slots of their own, so none of them reads or writes this slot
    // (held for no place until it is done).
    slot.pos = std::string_view::npos;
    out.count = 0;
    out.full = false;
    out.dropped_end = 0;
    const bool touched = touched_lead_, deeper = deeper_seen_;
    touched_lead_ = deeper_seen_ = false;
    const bool new_leads = compute(pos, depth, out);
    // Deeper, an escape reads what other escapes spell: at a lead byte
    // after its own whose readings go deeper, or from a lead its own
    // readings spell.
    // (At the first depth, the leads compute() tells of are all it made.)
    const bool same_deeper = !(depth == 1 ? touched_lead_ : deeper_seen_) && !new_leads;
    slot.pos = base_ + pos;
    if (depth == 1) first_read_[pos % kCachePlaces] = base_ + pos;
    slot.same_deeper = same_deeper;
    slot.touched = touched_lead_;
    touched_lead_ = touched;
    deeper_seen_ = deeper;
    return out;
}

bool EscapeReader::compute(size_t pos, int depth, Units& out) {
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
    // Written straight to `out` (this depth's own slot, which the
    // shallower readings below never write).
    out = shallower;
    const uint8_t known = out.count;
    if (raw_again) after_lead(pos, t_[pos], pos + 1, depth - 1, true, out);
    for (size_t i = 0; i < count; ++i) after_lead(pos, leads[i].c, leads[i].end, depth - 1, false, out);
    // The shallower readings have theirs.
    out.add_spaces(known);
    bool new_leads = false;
    for (uint8_t i = known; i < out.count; ++i)
        if (out.items[i].size == 1 && is_lead(out.items[i].bytes[0])) new_leads = true;
    return new_leads;
}

void EscapeReader::after_lead(size_t pos, char lead, size_t e, int depth, bool raw, Units& out) {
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

void EscapeReader::utf16_unit(size_t pos, size_t e, int depth, char prefix, Units& out) {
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

void EscapeReader::percent(size_t pos, size_t e, int depth, Units& out) {
    for (const auto& [v, q] : hex_digits(e, depth, 2, pos)) put_byte(out, v, q);
    each_ascii(e, depth, [&](char c, size_t e1) {
        if (c == 'u' || c == 'U') utf16_unit(pos, e1, depth, '%', out);
    });
}

void EscapeReader::backslash(size_t pos, size_t e, int depth, Units& out) {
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

void EscapeReader::reference(size_t pos, size_t e, int depth, Units& out) {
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

void EscapeReader::quoted(size_t pos, size_t e, int depth, bool raw, Units& out) {
    for (const auto& [v, q] : hex_digits(e, depth, 2, pos)) put_byte(out, v, q);
    each_ascii(e, depth, [&](char c, size_t e1) {
        if (c == '\n') out.add_through(e1);
        if (c == '\r')
            each_ascii(e1, depth, [&](char lf, size_t e2) {
                if (lf == '\n') out.add_through(e2);
            });
        // A MIME word where it stands is read by the pass itself; one
        // that escapes spell goes to the decoders.
        if (c != '?' || (raw && e == pos + 1 && e1 == e + 1)) return;
        if (depth < kDepth - 1) {
            // Looked for once, at the deepest reading: the scan reads every
            // place whose readings spell "=" before a "?" that deep (an
            // escape that makes "=" goes on with "?", so no place is passed
            // over for it), and the deepest look finds whatever a
            // shallower one would. Where the bytes may spell a head, the
            // readings here are not the same deeper, so that the deepest
            // ones are made.
            if (word_heads_.may_go_on(t_, padding(), e1)) touched_lead_ = deeper_seen_ = true;
            return;
        }
        if (!in_loose_words(pos) && may_go_on_as_word(e1, depth)) loose_word(pos);
    });
}

namespace {

// A word's head goes on with a charset of up to 40 characters, then "?",
// "Q" or "B", "?", each written as itself or as an escape, which holds its
// number in some base ("?" as 3F, 63 or 77, "Q" as 51 or 81 ...) or its
// name. These are the bytes that may stand for the marks, read from the
// bytes alone.
constexpr size_t kCharsetBytes = 384;  // 40 characters, each escaped a few times over
constexpr size_t kNear = 64;           // the next mark's escape, padded

inline bool spells_at(std::string_view t, size_t i, std::string_view d) {
    if (t.size() - i < d.size()) return false;
    for (size_t k = 0; k < d.size(); ++k)
        if (t[i + k] != d[k]) return false;
    return true;
}

// The marks the byte at `i` may start: 1 a "?" ("?", 3F, 63, 77 or
// "quest"), 2 a "Q" or a "B" (the letters, or 51, 71, 81, 113, 121, 161
// for "Q" and "q", 42, 62, 66, 98, 102, 142 for "B" and "b"), or both.
uint8_t marks_at(std::string_view t, size_t i) {
    auto at = [&](std::string_view d) { return spells_at(t, i, d); };
    switch (t[i]) {
        case '?': return 1;
        case 'Q': case 'B': case 'b': return 2;
        case 'q': return 2 | (at("quest") ? 1 : 0);
        case '3': return i + 1 < t.size() && (t[i + 1] == 'F' || t[i + 1] == 'f') ? 1 : 0;
        case '4': return at("42") ? 2 : 0;
        case '5': return at("51") ? 2 : 0;
        case '6': return (at("63") ? 1 : 0) | (at("62") || at("66") ? 2 : 0);
        case '7': return (at("77") ? 1 : 0) | (at("71") ? 2 : 0);
        case '8': return at("81") ? 2 : 0;
        case '9': return at("98") ? 2 : 0;
        case '1':
            return at("113") || at("121") || at("161") || at("102") || at("142") ? 2 : 0;
        default: return 0;
    }
}

// What marks_at() tells from the byte at a place and the one after it (0
// past the text's end): the marks, or kAskFurther where more bytes tell
// ("1" and "q"). One look per place, as fill() asks it of every byte.
constexpr uint8_t kAskFurther = 0x80;
const std::array<uint8_t, 1 << 16>& marks_by_pair() {
    static const auto table = [] {
        std::array<uint8_t, 1 << 16> t{};
        for (unsigned first = 0; first < 256; ++first)
            for (unsigned second = 0; second < 256; ++second) {
                const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
                uint8_t& m = t[first << 8 | second];
                if (first == '1' || first == 'q') m = kAskFurther;
                else if (second != 0) m = marks_at(std::string_view(pair, 2), 0);
                else m = marks_at(std::string_view(pair, 1), 0);
            }
        return t;
    }();
    return table;
}

}  // namespace

// The marks of a block of places, read once: for each place that may
// start a "?", how far past it the nearest "?" is that closes a head
// begun there ("?", then "Q" or "B" at most kNear on, then "?" at most
// kNear past that), 0 where none does; and how far each place is from
// the next place that begins such a head.
void EscapeReader::WordHeads::fill(std::string_view t, const ZeroRuns& padding, size_t block, Block& out) {
    const size_t n = t.size();
    const size_t a = block * kBlock;
    // The marks that a head begun in the block may reach.
    const size_t count = std::min(n, padding.ahead(a + kBlock, 2 * kNear + 2)) - a;
    // How far apart two places of the block are, its padding out.
    const bool padded = !padding.empty();
    auto apart = [&](uint32_t from, uint32_t to) -> size_t {
        return padded ? padding.squeezed(a + to) - padding.squeezed(a + from) : to - from;
    };
    const auto& by_pair = marks_by_pair();
    // Places past padding are at most the squeezed reach of the block.
    const size_t places = padded ? std::min(count, kBlock + 2 * kNear + 2) : count;
    if (marks_.size() < places) marks_.resize(places);
    size_t found = 0;
    // Padding holds no mark: its runs are passed over.
    size_t run = padded ? padding.next_run(a) : SIZE_MAX;
    // The marks of the places [from, to) of the block, none of them padding.
    auto read_marks = [&](size_t from, size_t to) {
        size_t i = from;
        auto look = [&](size_t k) {
            const size_t at = a + k;
            const unsigned next = at + 1 < n ? static_cast<unsigned char>(t[at + 1]) : 0;
            uint8_t m = by_pair[static_cast<unsigned>(static_cast<unsigned char>(t[at])) << 8 | next];
            if (m == kAskFurther) m = marks_at(t, at);
            // Written at every place looked at, kept where it holds a mark.
            marks_[found] = Mark{static_cast<uint32_t>(k), (m & 1) != 0, (m & 2) != 0};
            found += m != 0;
        };
#if defined(__SSE2__)
        // Sixteen places at a time, told from their bytes and the bytes
        // after them: only a place whose bytes may start a mark is looked
        // up. A digit's mark is "3F", or two digits or more ("42", "113")
        // whose second is no "5" nor "9". (Bytes past 0x7F are below "0"
        // as signed bytes: no digit.)
        const __m128i question = _mm_set1_epi8('?'), big_q = _mm_set1_epi8('Q'), big_b = _mm_set1_epi8('B'),
                      small_b = _mm_set1_epi8('b'), small_q = _mm_set1_epi8('q'), big_f = _mm_set1_epi8('F'),
                      small_f = _mm_set1_epi8('f'), two = _mm_set1_epi8('2'), five = _mm_set1_epi8('5'),
                      nine = _mm_set1_epi8('9'), below_zero = _mm_set1_epi8('0' - 1), below_one = _mm_set1_epi8('1' - 1),
                      above_nine = _mm_set1_epi8('9' + 1);
        for (; i + 16 <= to && a + i + 17 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + a + i));
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + a + i + 1));
            const __m128i then = _mm_or_si128(
                _mm_andnot_si128(_mm_cmpeq_epi8(w, five),
                                 _mm_and_si128(_mm_cmpgt_epi8(w, below_zero), _mm_cmplt_epi8(w, nine))),
                _mm_or_si128(_mm_cmpeq_epi8(w, big_f), _mm_cmpeq_epi8(w, small_f)));
            const __m128i digit = _mm_and_si128(
                then, _mm_andnot_si128(_mm_cmpeq_epi8(v, two),
                                       _mm_and_si128(_mm_cmpgt_epi8(v, below_one), _mm_cmplt_epi8(v, above_nine))));
            const __m128i letter = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, big_q), _mm_cmpeq_epi8(v, big_b)),
                                                _mm_or_si128(_mm_cmpeq_epi8(v, small_b), _mm_cmpeq_epi8(v, small_q)));
            auto may = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digit, letter), _mm_cmpeq_epi8(v, question))));
            for (; may != 0; may &= may - 1) look(i + static_cast<size_t>(std::countr_zero(may)));
        }
#endif
        for (; i < to; ++i) look(i);
    };
    for (size_t i = 0; i < count;) {
        const size_t at = a + i;
        if (at >= run) {
            i = padding.past(at) - a;
            run = padding.next_run(a + i);
            continue;
        }
        const size_t to = std::min(count, run - a);
        read_marks(i, to);
        i = to;
    }
    out.block = block;
    out.heads.clear();
    // From the end back: the nearest "?" after each mark, and the nearest
    // "Q" or "B" after it that a "?" near enough closes, with that "?"
    // (the nearest such gives the nearest close, as the next "?" after a
    // place only moves on with it).
    uint32_t question = kNone, encoding = kNone, encoding_close = kNone;
    for (size_t m = found; m-- > 0;) {
        const Mark& mark = marks_[m];
        const uint32_t i = mark.at;
        if (mark.question && i < kBlock && encoding != kNone && apart(i, encoding) <= kNear)
            out.heads.push_back(Head{static_cast<uint16_t>(i), encoding_close - i});
        const uint32_t after = question;  // the nearest "?" after this place
        if (mark.question) question = i;
        if (mark.encoding && after != kNone && apart(i, after) <= kNear) {
            encoding = i;
            encoding_close = after;
        }
    }
    std::reverse(out.heads.begin(), out.heads.end());
}

const EscapeReader::WordHeads::Block& EscapeReader::WordHeads::at(std::string_view t, const ZeroRuns& padding,
                                                                 size_t block) {
    if (blocks_.empty()) blocks_.resize(kBlocks);
    Block& slot = blocks_[block % kBlocks];
    if (slot.block != block) fill(t, padding, block, slot);
    return slot;
}

bool EscapeReader::WordHeads::may_go_on(std::string_view t, const ZeroRuns& padding, size_t e) {
    // A "?" at q in [e, e + kCharsetBytes + kNear) whose head closes at
    // some place before e + kCharsetBytes + 2 kNear: the marks read from
    // e on, a head after another.
    const size_t n = t.size();
    // (Padding counts as nothing.)
    const size_t first_ends = padding.ahead(e, kCharsetBytes + kNear);
    const size_t close_ends = padding.ahead(e, kCharsetBytes + 2 * kNear);
    if (found_ != SIZE_MAX && e <= found_ && found_ < first_ends && found_close_ < close_ends) return true;
    size_t at = e;
    while (at < first_ends && at < n) {
        at = padding.past(at);  // a block of padding alone begins no head
        if (at >= first_ends || at >= n) break;
        const size_t start = at / kBlock * kBlock;
        const Block& b = this->at(t, padding, at / kBlock);
        auto head = std::lower_bound(b.heads.begin(), b.heads.end(), at - start,
                                     [](const Head& h, size_t i) { return h.at < i; });
        for (; head != b.heads.end(); ++head) {
            const size_t q = start + head->at;
            if (q >= first_ends) return false;
            if (q + head->reach < close_ends) {
                found_ = q;
                found_close_ = q + head->reach;
                return true;
            }
        }
        at = start + kBlock;
    }
    return false;
}

bool EscapeReader::may_go_on_as_word(size_t e, int depth) {
    // Read first from the bytes alone, looser than any reading and as
    // cheap as a look at them: where the bytes hold no head's marks in
    // order, no reading of them does. Each block of marks is read once for
    // all the places that ask.
    if (!word_heads_.may_go_on(t_, padding(), e)) return false;
    // Then as the decoders read a head: its close is three characters in
    // a row, whatever escapes write each of them, after a charset that
    // may be written in any way. A "?" starts with itself or a lead.
    // A place whose close is known not to be one is passed over at once.
    static constexpr std::array<bool, 256> kMayOpen = byte_set("?%\\&=+_", false);
    if (head_closes_.empty()) head_closes_.resize(kHeadCloses);
    const size_t level = static_cast<size_t>(std::clamp(depth, 0, 7));
    const auto bit = static_cast<uint8_t>(1u << level);
    const size_t last = std::min(t_.size(), padding().ahead(e, kCharsetBytes + kNear));
    // The places the last look at this depth read closed nothing (the
    // answers kept stay): of those from `e` on, only the inner marks it
    // passed over are asked again, the ones of words begun before `e`.
    // (A deeper look's own reading of a place asks only shallower ones.)
    WordLook& look = word_looks_[level];
    // A close the last look that found one found from a place at or
    // before `e` is one from `e` too, while `e` has not passed it: the
    // look from `e` reads no further than that one did, and passes over
    // no mark that one read.
    if (look.close_from <= e && e <= look.close) return true;
    size_t from = e;
    std::vector<InnerMark>& passed = look.passed;
    if (look.e != SIZE_MAX && look.e <= e && e <= look.last) {
        // Where every mark passed over is one of a word begun at `e` or
        // after (and so stands at `e` or after), each is passed over from
        // `e` too: the marks are kept as they are.
        if (look.earliest_word < e) {
            size_t kept = 0;
            look.earliest_word = SIZE_MAX;
            for (const InnerMark& mark : passed) {
                if (mark.at < e) continue;
                if (mark.word >= e) {
                    passed[kept++] = mark;
                    look.earliest_word = std::min(look.earliest_word, mark.word);
                    continue;
                }
                if (head_closes_at(mark.at, depth)) {
                    look.e = SIZE_MAX;
                    look.close_from = e;
                    look.close = mark.at;
                    return true;
                }
            }
            passed.resize(kept);
        }
        from = look.last;
    } else {
        passed.clear();
        look.earliest_word = SIZE_MAX;
    }
    // Until the look is done, it is none the next look can go on from.
    look.e = SIZE_MAX;
    const ZeroRuns& runs = padding();
    for (size_t q = from; q < last; ++q) {
        const auto b = static_cast<unsigned char>(t_[q]);
        if (!kMayOpen[b]) {
            if (b == '0' && !runs.empty()) q = std::max(q, runs.past(q) - 1);
            continue;
        }
        if (const HeadClose& kept = head_closes_[q % kHeadCloses]; kept.pos == q && (kept.known & bit) && !(kept.closes & bit))
            continue;
        if (b == '?' && (plain_head_close(q) == PlainClose::kNone || no_close_after_equals(q))) continue;
        // An "=" whose first digit may be no "3" makes no "?" ("=3F").
        if (b == '=' && !may_make_digit(q + 1, "3")) {
            touched_lead_ = true;
            continue;
        }
        if (b == '?' && inner_mark_of_word(q, e)) {
            const size_t word = head_closes_[q % kHeadCloses].word;
            passed.push_back(InnerMark{q, word});
            look.earliest_word = std::min(look.earliest_word, word);
            continue;
        }
        if (head_closes_at(q, depth)) {
            look.close_from = e;
            look.close = q;
            return true;
        }
    }
    look.e = e;
    look.last = last;
    return false;
}

bool EscapeReader::may_make_digit(size_t k, std::string_view digits, int deep) {
    if (k >= t_.size()) return false;
    // (A few digits, looked through in place: asked of most bytes near a
    // head, a call to find them cost more than the look.)
    auto one_of = [&](char c) {
        for (const char d : digits)
            if (d == c) return true;
        return false;
    };
    const auto c = static_cast<unsigned char>(t_[k]);
    if (c == '\r' || c == '\n') return true;
    if (!kLead[c]) return one_of(static_cast<char>(c));
    // An "=" makes itself, a byte of its own digits or a soft break: a
    // digit's byte has the first digit "3", a line break's "0".
    if (c == '=') return deep == 0 || may_make_digit(k + 1, "30", deep - 1);
    AsciiSink made;
    if (!shallow_direct(k, made) || made.many || made.leads.size > 0) return true;
    for (const char m : made.chars)
        if (m == '\r' || m == '\n' || one_of(m)) return true;
    return false;
}

bool EscapeReader::inner_mark_of_word(size_t r, size_t from) {
    // Its charset is letters, digits and "-" only: each reads as itself
    // wherever it is, and none of them is a "=". In a reading where the
    // word's first "?" stands, the charset of the word begun before it ends
    // there at the latest, and its close begins there: the two "?" after it
    // are too far on to begin it. In a reading where a word read takes that
    // "?" out, the first "?" that word may end at is the third (the one
    // before it is followed by "Q" or "B", not "="): both are taken out
    // with it.
    // The latest word that holds r so is kept for r (the places near one
    // another ask of the same "?").
    if (head_closes_.empty()) head_closes_.resize(kHeadCloses);
    HeadClose& kept = head_closes_[r % kHeadCloses];
    if (kept.pos != r) kept = HeadClose{r, 0, 0};
    if (!kept.word_known) {
        kept.word_known = true;
        kept.word = latest_inner_word(r);
    }
    return kept.word != SIZE_MAX && kept.word >= from;
}

std::optional<QWord> EscapeReader::word_closing_at(size_t q, size_t lowest) {
    // A word's text holds no "?": its head's last "?" is the last one
    // before `q`, its first the last before the one two before that.
    size_t third = q;
    while (third > lowest && t_[--third] != '?') {
    }
    if (third == q || t_[third] != '?' || third < 2 || t_[third - 2] != '?') return std::nullopt;
    for (size_t p = third - 2; p > lowest + 1 && p + 43 > third;)
        if (t_[--p] == '?') {
            if (t_[p - 1] != '=') return std::nullopt;
            auto word = word_at(p - 1);
            if (word && word->text_end == q) return word;
            return std::nullopt;
        }
    return std::nullopt;
}

bool EscapeReader::closes_word(size_t q) {
    constexpr size_t kText = 256;
    return word_closing_at(q, q > kText ? q - kText : 0).has_value();
}

size_t EscapeReader::latest_inner_word(size_t r) {
    constexpr size_t kHead = 48;
    const size_t lowest = r > kHead ? r - kHead : 0;
    // A word's second "?" is the first one after its "=?", and its third
    // the one two past that: `r` is the second of only the word whose "=?"
    // holds the last "?" before `r`, and the third of only the word whose
    // "=?" holds the last "?" before the one at r - 2. Just those two are
    // read.
    auto word_before = [&](size_t mark) -> size_t {  // the "=" of the last "?" before `mark`
        for (size_t p = mark; p > lowest + 1;)
            if (t_[--p] == '?') return t_[p - 1] == '=' ? p - 1 : SIZE_MAX;
        return SIZE_MAX;
    };
    // A word's second "?" has its "Q" or "B" and its third "?" right
    // after it, and its third has them right before it: a "?" with
    // neither is no inner mark of any word.
    auto encoding = [](char c) { return c == 'Q' || c == 'q' || c == 'B' || c == 'b'; };
    const bool may_be_second = r + 2 < t_.size() && encoding(t_[r + 1]) && t_[r + 2] == '?';
    const bool may_be_third = r >= 2 && encoding(t_[r - 1]) && t_[r - 2] == '?';
    if (!may_be_second && !may_be_third) return SIZE_MAX;
    size_t latest = SIZE_MAX;
    auto consider = [&](size_t w) {
        if (w == SIZE_MAX) return;
        const auto word = word_at(w);
        if (!word || word->end <= r) return;
        const size_t second = word->text_begin - 3, third = word->text_begin - 1;
        if (r != second && r != third) return;
        bool plain = true;
        for (size_t j = w + 2; j < second && plain; ++j) plain = is_ascii_alnum(t_[j]) || t_[j] == '-';
        if (plain && (latest == SIZE_MAX || w > latest)) latest = w;
    };
    if (may_be_second) consider(word_before(r));
    if (may_be_third) consider(word_before(r - 2));
    return latest;
}

bool EscapeReader::past_nothing(size_t at, int depth, Few<size_t, 16>& out) {
    out.size = 0;
    out.push(at);
    for (size_t i = 0; i < out.size; ++i) {
        const size_t p = out.items[i];
        if (p >= t_.size()) continue;
        auto add = [&](size_t next) {
            for (size_t seen : out)
                if (seen == next) return true;
            return out.push(next);
        };
        const char c = t_[p];
        if (const auto word = word_at(p); word && word->text_begin == word->text_end && !add(word->end)) return false;
        if (depth <= 0 || !kLead[static_cast<unsigned char>(c)]) continue;
        size_t ends[Units::kMost];
        size_t count = 0;
        for (const auto& u : readings(p, depth))
            if (u.size == 0 && u.end > p) ends[count++] = u.end;
        for (size_t j = 0; j < count; ++j)
            if (!add(ends[j])) return false;
    }
    return true;
}

bool EscapeReader::head_closes_at(size_t q, int depth) {
    if (head_closes_.empty()) head_closes_.resize(kHeadCloses);
    HeadClose& kept = head_closes_[q % kHeadCloses];
    const auto bit = static_cast<uint8_t>(1u << std::clamp(depth, 0, 7));
    if (kept.pos == q && (kept.known & bit)) return kept.closes & bit;
    bool closes = false;
    // A "?" the bytes after which close a head, or no head, as they stand.
    if (const PlainClose plain = plain_head_close(q); plain != PlainClose::kUnknown || no_close_after_equals(q)) {
        closes = plain == PlainClose::kCloses;
        if (kept.pos != q) kept = HeadClose{q, 0, 0};
        kept.known |= bit;
        if (closes) kept.closes |= bit;
        return closes;
    }
    // An escape read straight that makes no lead reads the same at every
    // depth: where it makes no "?", no head closes from it (each_ascii()
    // would have marked the lead byte read, and nothing deeper).
    if (const auto b = static_cast<unsigned char>(t_[q]); kLead[b] && depth > 0 && !read_once(q)) {
        AsciiSink made;
        if (shallow_direct(q, made) && !made.many &&
            std::find(made.chars.begin(), made.chars.end(), '?') == made.chars.end() &&
            (made.leads.size == 0 || nothing_deeper(made.leads, depth - 1))) {
            touched_lead_ = true;
            HeadClose& known = head_closes_[q % kHeadCloses];
            if (known.pos != q) known = HeadClose{q, 0, 0};
            known.known |= bit;
            return false;
        }
    }
    each_ascii(q, depth, [&](char question, size_t q1) {
        if (closes || question != '?') return;
        Few<size_t, 16> after;
        if (!past_nothing(q1, depth, after)) {
            closes = true;
            return;
        }
        for (const size_t p1 : after) {
            each_ascii(p1, depth, [&](char encoding, size_t q2) {
                if (closes || (encoding != 'Q' && encoding != 'q' && encoding != 'B' && encoding != 'b')) return;
                Few<size_t, 16> then;
                if (!past_nothing(q2, depth, then)) {
                    closes = true;
                    return;
                }
                for (const size_t p2 : then)
                    each_ascii(p2, depth, [&](char c, size_t) { closes = closes || c == '?'; });
            });
            if (closes) break;
        }
    });
    HeadClose& again = head_closes_[q % kHeadCloses];
    if (again.pos != q) again = HeadClose{q, 0, 0};
    again.known |= bit;
    if (closes) again.closes |= bit;
    return closes;
}

}  // namespace mendrel::spelling
