#include "runner/mask/views_decoded.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/unicode_text.hpp"
#include "core/heavy_pool.hpp"
#include "core/work_parts.hpp"
#include "core/utf8.hpp"
#include "core/windows1252.hpp"
#include "runner/mask/escape_syntax.hpp"
#include "runner/mask/html_entities.hpp"
#include "runner/mask/pass_spelled_stretches.hpp"
#include "runner/mask/secrets_forms.hpp"

namespace mendrel {

namespace {

using namespace escape_syntax;

// How many decoders may read one after another (a value percent-encoded
// three times, JSON in a JSON string in a URL), and in how many ways one
// place may be read: a hostile text full of escapes costs a bounded amount.
constexpr int kMaxDepth = 3;
constexpr size_t kMostReadings = 64;
// Fewer for a long place: each view of it holds nine bytes per byte.
constexpr size_t kLongPlace = 16 * 1024;
constexpr size_t kMostLongReadings = 12;
// Windows are decoded in pieces of about this many bytes, each overlapping
// the next, so that no view of a huge text is held at once.
constexpr size_t kPiece = 64 * 1024;


// The buffers of the views a part of the text dropped, kept for the next
// views it makes: a view of a piece holds nine bytes per byte of it, and
// each piece makes and drops dozens of views, most of them as soon as they
// are made (a decoder that found nothing new). Kept while a part is read,
// by the thread that reads it, two at most.
class Spares {
public:
    Spares() : outer_(current_) { current_ = this; }
    ~Spares() { current_ = outer_; }
    Spares(const Spares&) = delete;
    Spares& operator=(const Spares&) = delete;

    // An empty view, with room for `bytes` bytes.
    static DecodedView take(size_t bytes) {
        DecodedView v;
        if (current_ && !current_->kept_.empty()) {
            v = std::move(current_->kept_.back());
            current_->kept_.pop_back();
        }
        v.text.reserve(bytes);
        v.from.reserve(bytes);
        v.to.reserve(bytes);
        return v;
    }
    // A view no longer needed.
    static void give(DecodedView&& v) {
        if (!current_ || current_->kept_.size() >= kMostKept || v.from.capacity() == 0) return;
        v.text.clear();
        v.from.clear();
        v.to.clear();
        current_->kept_.push_back(std::move(v));
    }

private:
    static constexpr size_t kMostKept = 2;
    static inline thread_local Spares* current_ = nullptr;
    Spares* outer_;
    std::vector<DecodedView> kept_;
};

// A view being written from another one.
class Out {
public:
    explicit Out(const DecodedView& in) : view(Spares::take(in.text.size())), in_(in) {}
    Out(Out&&) = default;
    ~Out() { Spares::give(std::move(view)); }

    // Byte `k` of the input as it is.
    void pass(size_t k) {
        view.text.push_back(in_.text[k]);
        view.from.push_back(in_.from[k]);
        view.to.push_back(in_.to[k]);
    }
    void pass(size_t begin, size_t end) {
        if (end <= begin) return;
        view.text.append(in_.text, begin, end - begin);
        view.from.insert(view.from.end(), in_.from.data() + begin, in_.from.data() + end);
        view.to.insert(view.to.end(), in_.to.data() + begin, in_.to.data() + end);
    }
    // The bytes from `k` up to the next `lead` (or, with `plus`, "+") as
    // they are, in one stretch; where that byte is, or the end.
    size_t pass_to(size_t k, char lead, bool plus = false) {
        const std::string_view t = in_.text;
        size_t end = k;
        if (plus) {
            while (end < t.size() && t[end] != lead && t[end] != '+') ++end;
        } else {
            const void* at = std::memchr(t.data() + k, lead, t.size() - k);
            end = at ? static_cast<size_t>(static_cast<const char*>(at) - t.data()) : t.size();
        }
        pass(k, end);
        return end;
    }
    // `bytes` read from the input bytes [begin, end); nothing for none.
    void put(std::string_view bytes, size_t begin, size_t end) {
        changed = true;
        for (char b : bytes) {
            view.text.push_back(b);
            view.from.push_back(in_.from[begin]);
            view.to.push_back(in_.to[end - 1]);
        }
    }
    void put_char(char32_t c, size_t begin, size_t end) {
        std::string bytes;
        utf8::append(bytes, c);
        put(bytes, begin, end);
    }

    DecodedView view;
    bool changed = false;

private:
    const DecodedView& in_;
};

// utf8::decode, inline: the views read every character of every view they
// make, most of them two bytes long.
inline std::optional<char32_t> decode_char(std::string_view t, size_t& pos) {
    if (pos >= t.size()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(t[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0 && pos + 1 < t.size()) {
        const auto b1 = static_cast<unsigned char>(t[pos + 1]);
        if ((b1 & 0xC0) != 0x80 || b0 < 0xC2) return std::nullopt;
        pos += 2;
        return static_cast<char32_t>((b0 & 0x1Fu) << 6 | (b1 & 0x3Fu));
    }
    return utf8::decode(t, pos);
}

// Where the first byte at or after `from` that starts no UTF-8 sequence
// is, or the size: ASCII eight bytes at a time.
size_t first_not_utf8(std::string_view t, size_t from = 0) {
    size_t k = from;
    while (k < t.size()) {
        if (k + 8 <= t.size()) {
            uint64_t w;
            std::memcpy(&w, t.data() + k, 8);
            if (!(w & 0x8080808080808080ull)) {
                k += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(t[k]) < 0x80) {
            ++k;
            continue;
        }
        const size_t start = k;
        if (!decode_char(t, k)) return start;
    }
    return t.size();
}

// Bytes a decoder made that are not UTF-8 were most likely Latin-1 (a
// percent-encoded or quoted-printable Latin-1 text, escape() below U+0100):
// each such byte becomes the character of that number, from the same bytes.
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

// Each family's escape at `k` (where its lead byte stands), written out:
// the bytes it takes, or 0 where none starts there (the byte then stands
// for itself).

// A UTF-16 unit in four hex digits after `lead` and "u" at `k` (with
// `upper`, "U" too), a high half with its low half after it as one
// character: written out, and the bytes it took; 0 when there is none.
size_t utf16_escape(std::string_view t, size_t k, Out& out, char lead, bool upper) {
    if (!is_hex(t, k + 2, 4)) return 0;
    uint32_t c = hex_number(t, k + 2, 4);
    size_t end = k + 6;
    if (c >= 0xD800 && c <= 0xDBFF && end + 6 <= t.size() && t[end] == lead &&
        (t[end + 1] == 'u' || (upper && t[end + 1] == 'U')) && is_hex(t, end + 2, 4)) {
        const uint32_t low = hex_number(t, end + 2, 4);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            end += 6;
        }
    }
    if (is_surrogate(c)) return 0;
    out.put_char(c, k, end);
    return end - k;
}

// Percent-encoding in any encode set ("%XX", escape()'s "%uXXXX"), with
// `plus` a "+" as a space as forms write it.
size_t percent_escape(std::string_view t, size_t k, Out& out, bool plus) {
    if (plus && t[k] == '+') {
        out.put(" ", k, k + 1);
        return 1;
    }
    if (t[k] != '%') return 0;
    if (is_hex(t, k + 1, 2)) {
        out.put(std::string(1, static_cast<char>(hex_number(t, k + 1, 2))), k, k + 3);
        return 3;
    }
    if (k + 1 < t.size() && (t[k + 1] == 'u' || t[k + 1] == 'U')) return utf16_escape(t, k, out, '%', true);
    return 0;
}

// A JavaScript \uXXXX (a surrogate pair as one character) or \u{X…} at
// `k`: written out, and the bytes it took; 0 when there is none.
size_t read_u_escape(std::string_view t, size_t k, Out& out) {
    if (k + 2 < t.size() && t[k + 2] == '{') {
        // Any number of digits (leading zeros): the value saturates past
        // Unicode.
        size_t end = k + 3;
        uint32_t c = 0;
        while (end < t.size() && hex_value(t[end]) >= 0)
            c = std::min<uint32_t>(c * 16 + static_cast<uint32_t>(hex_value(t[end++])), 0x110000);
        if (end > k + 3 && end < t.size() && t[end] == '}') {
            if (c <= 0x10FFFF && !is_surrogate(c)) {
                out.put_char(c, k, end + 1);
                return end + 1 - k;
            }
        }
        return 0;
    }
    return utf16_escape(t, k, out, '\\', false);
}

// JSON and JavaScript string escapes: \" \' \\ \/ \b \f \n \r \t \v,
// \uXXXX (a surrogate pair as one character), \u{X…}, \xXX, octal \0 to
// \377, a line continuation, and a backslash before any other character.
size_t js_escape(std::string_view t, size_t k, Out& out) {
    if (t[k] != '\\' || k + 1 >= t.size()) return 0;
    const char d = t[k + 1];
    switch (d) {
        case 'b': out.put("\b", k, k + 2); return 2;
        case 'f': out.put("\f", k, k + 2); return 2;
        case 'n': out.put("\n", k, k + 2); return 2;
        case 'r': out.put("\r", k, k + 2); return 2;
        case 't': out.put("\t", k, k + 2); return 2;
        case 'v': out.put("\v", k, k + 2); return 2;
        case '\n': out.put("", k, k + 2); return 2;
        case '\r': {
            const size_t end = k + 2 < t.size() && t[k + 2] == '\n' ? k + 3 : k + 2;
            out.put("", k, end);
            return end - k;
        }
        default: break;
    }
    if (d >= '0' && d <= '7') {
        // Legacy octal: up to three digits while the value stays below 0400.
        uint32_t v = static_cast<uint32_t>(d - '0');
        size_t end = k + 2;
        const size_t most = d <= '3' ? 3 : 2;
        while (end < t.size() && end - (k + 1) < most && t[end] >= '0' && t[end] <= '7')
            v = v * 8 + static_cast<uint32_t>(t[end++] - '0');
        out.put_char(v, k, end);
        return end - k;
    }
    if (d == 'x') {
        if (is_hex(t, k + 2, 2)) {
            out.put_char(hex_number(t, k + 2, 2), k, k + 4);
            return 4;
        }
        out.put("x", k, k + 2);
        return 2;
    }
    // Not an escape it can read: left as it is.
    if (d == 'u') return read_u_escape(t, k, out);
    // Any other character stands for itself.
    size_t end = k + 1;
    if (!utf8::decode(t, end)) return 0;
    out.put(t.substr(k + 1, end - k - 1), k, end);
    return end - k;
}

// HTML character references: numeric ones in decimal or hexadecimal, with
// or without ";", with any number of zeros; named ones of the standard's
// table, the legacy names also without ";".
size_t html_escape(std::string_view t, size_t k, Out& out) {
    if (t[k] != '&' || k + 1 >= t.size()) return 0;
    if (t[k + 1] == '#') {
        size_t j = k + 2;
        const bool hex = j < t.size() && (t[j] == 'x' || t[j] == 'X');
        if (hex) ++j;
        const size_t digits = j;
        uint32_t v = 0;
        while (j < t.size() && (hex ? hex_value(t[j]) >= 0 : (t[j] >= '0' && t[j] <= '9'))) {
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
        std::string name(t.substr(k + 1, j - k));
        if (auto value = html_named_reference(name)) {
            out.put(*value, k, j + 1);
            return j + 1 - k;
        }
    }
    // A legacy name without ";", the longest that starts the run.
    for (size_t len = std::min<size_t>(j - (k + 1), 6); len >= 2; --len) {
        if (auto value = html_legacy_reference(t.substr(k + 1, len))) {
            out.put(*value, k, k + 1 + len);
            return 1 + len;
        }
    }
    return 0;
}

// The JavaScript escapes that no CSS escape spells: \uXXXX, \u{X…}, \xXX,
// \n, \r, \t and \v. The bytes read, or 0.
size_t js_only_escape(std::string_view t, size_t k, Out& out) {
    const char d = t[k + 1];
    if (d == 'n' || d == 'r' || d == 't' || d == 'v') {
        out.put(d == 'n' ? "\n" : d == 'r' ? "\r" : d == 't' ? "\t" : "\v", k, k + 2);
        return 2;
    }
    if (d == 'x' && is_hex(t, k + 2, 2)) {
        out.put_char(hex_number(t, k + 2, 2), k, k + 4);
        return 4;
    }
    if (d == 'u') return read_u_escape(t, k, out);
    return 0;
}

// CSS escapes: a backslash and one to six hexadecimal digits (with one white
// space after them taken too), or a backslash before any other character.
// With `js_too`, the JavaScript escapes CSS does not spell are read as well
// (a text escaped half one way, half the other).
size_t css_escape(std::string_view t, size_t k, Out& out, bool js_too) {
    if (t[k] != '\\' || k + 1 >= t.size()) return 0;
    if (js_too)
        if (const size_t read = js_only_escape(t, k, out)) return read;
    size_t j = k + 1;
    if (hex_value(t[j]) >= 0) {
        while (j < t.size() && j - (k + 1) < 6 && hex_value(t[j]) >= 0) ++j;
        uint32_t v = hex_number(t, k + 1, j - (k + 1));
        if (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\n' || t[j] == '\f')) ++j;
        else if (j < t.size() && t[j] == '\r') j += j + 1 < t.size() && t[j + 1] == '\n' ? 2 : 1;
        if (v == 0 || v > 0x10FFFF || is_surrogate(v)) v = 0xFFFD;
        out.put_char(v, k, j);
        return j - k;
    }
    if (t[j] == '\n' || t[j] == '\f') {
        out.put("", k, j + 1);
        return j + 1 - k;
    }
    if (t[j] == '\r') {
        const size_t end = j + 1 < t.size() && t[j + 1] == '\n' ? j + 2 : j + 1;
        out.put("", k, end);
        return end - k;
    }
    size_t end = j;
    if (!utf8::decode(t, end)) return 0;
    out.put(t.substr(j, end - j), k, end);
    return end - k;
}

// A byte a name before "=" may hold (a query's or a cookie's "v=", a
// setting's "a.b[0]=").
bool is_name_byte(char c) { return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.' || c == '[' || c == ']'; }

// Whether the "=" at `k` ends a name that starts a word ("v=" in "x&v=cafe"):
// such an "=" is most likely no escape, whatever follows it. An "=" after
// a name that follows another "=" is not ("caf=C3=A9"). Each byte is looked
// at by the one "=" after it, so all the "=" of a text cost one pass.
bool ends_name(std::string_view t, size_t k) {
    size_t j = k;
    while (j > 0 && is_name_byte(t[j - 1])) --j;
    return j < k && (j == 0 || t[j - 1] != '=');
}

// Quoted-printable ("=XX", soft line breaks) and MIME Q words
// ("=?UTF-8?Q?p=C3=A9_x?="; white space between two words is dropped, as
// a decoder joins them). With `names`, an "=XX" right after a name that
// starts a word stays text: "v=caf=C3=A9" is "v=" and then a value.
size_t qp_escape(std::string_view t, size_t k, Out& out, bool names) {
    if (t[k] != '=') return 0;
    if (auto word = q_word_at(t, k)) {
        out.put("", k, word->text_begin);
        // A label names a charset as browsers and mail readers take it:
        // iso-8859-1 is windows-1252 there, 0x80 the euro sign.
        auto put_byte = [&](uint32_t byte, size_t begin, size_t end) {
            if (word->latin1 && byte >= 0x80) out.put_char(windows1252::decode(static_cast<unsigned char>(byte)), begin, end);
            else out.put(std::string(1, static_cast<char>(byte)), begin, end);
        };
        if (word->base64) {
            // Each group of four letters gives three bytes, from those letters.
            uint32_t bits = 0;
            int count = 0;
            size_t group = word->text_begin;
            for (size_t j = word->text_begin; j < word->text_end; ++j) {
                const int v = base64_value(t[j]);
                if (v < 0) continue;
                bits = bits << 6 | static_cast<uint32_t>(v);
                count += 6;
                if (count >= 8) {
                    count -= 8;
                    put_byte((bits >> count) & 0xFF, group, j + 1);
                    if (count == 0) group = j + 1;
                }
            }
            out.put("", group, word->end);
        } else {
            for (size_t j = word->text_begin; j < word->text_end;) {
                uint32_t byte;
                size_t end;
                if (t[j] == '=' && is_hex(t, j + 1, 2)) {
                    byte = hex_number(t, j + 1, 2);
                    end = j + 3;
                } else {
                    byte = static_cast<unsigned char>(t[j] == '_' ? ' ' : t[j]);
                    end = j + 1;
                }
                put_byte(byte, j, end);
                j = end;
            }
            out.put("", word->text_end, word->end);
        }
        size_t end = word->end;
        // White space up to the next word belongs to neither.
        if (auto next = next_word_after(t, end)) {
            out.put("", end, *next);
            end = *next;
        }
        return end - k;
    }
    if (is_hex(t, k + 1, 2) && !(names && ends_name(t, k))) {
        out.put(std::string(1, static_cast<char>(hex_number(t, k + 1, 2))), k, k + 3);
        return 3;
    }
    if (k + 1 < t.size() && t[k + 1] == '\n') {
        out.put("", k, k + 2);
        return 2;
    }
    if (k + 2 < t.size() && t[k + 1] == '\r' && t[k + 2] == '\n') {
        out.put("", k, k + 3);
        return 3;
    }
    return 0;
}

// Every family at once, each escape read where its lead stands: a value
// whose characters are escaped each its own way, side by side, is one
// reading, however many families it mixes. With `css`, a backslash is
// read as CSS (with the JavaScript escapes CSS does not spell), else as
// JavaScript.
size_t mixed_escape(std::string_view t, size_t k, Out& out, bool css) {
    switch (t[k]) {
        case '%': return percent_escape(t, k, out, false);
        case '\\': return css ? css_escape(t, k, out, true) : js_escape(t, k, out);
        case '&': return html_escape(t, k, out);
        case '=': return qp_escape(t, k, out, false);
        default: return 0;
    }
}

// A view read by one of the escape readers above: the bytes between its
// escapes passed in stretches up to the next of `leads`.
template <class Escape>
Out decode_with(const DecodedView& in, std::string_view leads, bool latin1_fix, Escape&& escape) {
    const std::string_view t = in.text;
    Out out(in);
    std::array<bool, 256> is_lead{};
    for (char c : leads) is_lead[static_cast<unsigned char>(c)] = true;
    size_t k = 0;
    while (k < t.size()) {
        if (!is_lead[static_cast<unsigned char>(t[k])]) {
            if (leads.size() == 1) {
                k = out.pass_to(k, leads[0]);
            } else {
                size_t end = k + 1;
                while (end < t.size() && !is_lead[static_cast<unsigned char>(t[end])]) ++end;
                out.pass(k, end);
                k = end;
            }
            continue;
        }
        if (const size_t read = escape(t, k, out)) {
            k += read;
        } else {
            out.pass(k);
            ++k;
        }
    }
    if (latin1_fix && out.changed) latin1_where_not_utf8(out.view);
    return out;
}

// The white space of a view as the page-text readers collapse it: each run
// one space.
Out collapse_space(const DecodedView& in) {
    const std::string_view t = in.text;
    // The bytes of the white-space character at `k`, or 0.
    auto space_at = [&](size_t k) -> size_t {
        const auto b = static_cast<unsigned char>(t[k]);
        if (b < 0x80) return b == ' ' || (b >= 0x09 && b <= 0x0D) ? 1 : 0;
        size_t next = k;
        const auto c = decode_char(t, next);
        return c && is_js_space(*c) ? next - k : 0;
    };
    Out out(in);
    size_t k = 0;
    while (k < t.size()) {
        size_t end = k;
        while (end < t.size())
            if (const size_t n = space_at(end)) end += n;
            else break;
        if (end == k) {
            // The bytes up to the next white space, as they are.
            size_t run = k + 1;
            while (run < t.size() && !space_at(run)) ++run;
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

// Whether collapsing could change the text: it holds white space other
// than single spaces, or bytes beyond ASCII (which may be white space).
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

bool has_byte(std::string_view t, char c) { return std::memchr(t.data(), c, t.size()) != nullptr; }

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

// The stretches [begin, end) of the text that NFC or NFKC could change:
// around each character that does not stay as it is, from the ASCII byte
// before it to the one after it (none when every character stays). An
// ASCII byte starts a stretch of its own in the normaliser's reading (no
// character joins one before it), so the normal form of the text is that
// of each of these stretches, the bytes between them as they are. Two that
// lie close together are one.
using Stretches = std::vector<std::pair<size_t, size_t>>;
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
            last_ascii = k++;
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

// The view in a normal form, its stretches that may change (normal_stretches)
// normalised, the rest passed as it is.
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

// What `view` holds of the place: its bytes that came from the place's.
uint64_t reading_of(const DecodedView& view, const Place& place) {
    const auto first = static_cast<size_t>(std::upper_bound(view.to.begin(), view.to.end(), place.begin) - view.to.begin());
    auto last = static_cast<size_t>(std::lower_bound(view.from.begin(), view.from.end(), place.end) - view.from.begin());
    last = std::max(first, last);
    // With where each byte came from: an escape across the place's edge
    // read or not reads it otherwise, though its bytes may be the same.
    const std::hash<std::string_view> hash;
    auto bytes_of = [&](const std::vector<uint32_t>& v) {
        return std::string_view(reinterpret_cast<const char*>(v.data() + first), (last - first) * sizeof(uint32_t));
    };
    uint64_t h = hash(std::string_view(view.text).substr(first, last - first));
    h = h * 0x9E3779B97F4A7C15ull ^ hash(bytes_of(view.from));
    return h * 0x9E3779B97F4A7C15ull ^ hash(bytes_of(view.to));
}

// The views of one window (given as a view of itself) that read one of its
// places in a way no view before it did: a decoder that changes only what
// stands around the places (escapes of other families before a value)
// makes no view, and costs nothing deeper, so whether a place is read some
// way does not depend on what stands beside it. Each place is read in up
// to kMostReadings ways, a long one in kMostLongReadings, the shallower
// readings first.
void window_views(DecodedView window, std::vector<Place> places, const std::function<void(const DecodedView&)>& each) {
    std::unordered_set<uint64_t> emitted;  // the texts of the views given
    auto fresh = [&](const DecodedView& view) {
        bool any = false;
        for (Place& p : places)
            if (p.readings.size() < p.most && p.readings.insert(reading_of(view, p)).second) any = true;
        return any;
    };
    auto give = [&](const DecodedView& view) {
        if (emitted.insert(std::hash<std::string_view>{}(view.text)).second) each(view);
    };
    // Each reading with its white space collapsed (a decoded tab or line
    // feed, as the page-text readers show them), and each reading and the
    // window itself in the two normal forms.
    Stretches stretches;
    auto give_all = [&](const DecodedView& view, bool own) {
        if (!own) {
            give(view);
            if (may_collapse(view.text)) {
                Out out = collapse_space(view);
                if (out.changed) give(out.view);
            }
        }
        normal_stretches(view.text, stretches);
        if (stretches.empty()) return;
        for (auto form : {unicode::NormalForm::nfc, unicode::NormalForm::nfkc}) {
            Out out = normal_form(view, form, stretches);
            if (out.changed) give(out.view);
        }
    };
    emitted.insert(std::hash<std::string_view>{}(window.text));
    fresh(window);
    give_all(window, true);
    std::vector<DecodedView> level, next;
    level.push_back(std::move(window));
    for (int depth = 1; depth <= kMaxDepth; ++depth) {
        for (DecodedView& v : next) Spares::give(std::move(v));
        next.clear();
        for (const DecodedView& v : level) {
            for (Decoder d : kDecoders) {
                if (!may_read(d, v.text)) continue;
                Out out = run(d, v);
                if (!out.changed || !fresh(out.view)) continue;
                give_all(out.view, false);
                if (depth < kMaxDepth) next.push_back(std::move(out.view));
            }
        }
        std::swap(level, next);
    }
    for (DecodedView& v : level) Spares::give(std::move(v));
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

// The bytes of `text` from `begin` on, up to `end` or until the view
// holds `most` bytes, as a view of themselves that counts what escapes
// decode to rather than the bytes they take: a numeric escape padded with
// zeros (`&#x0000004b;`, `&#00075;`, `\u{0000004b}`) without them, and the
// white space between two MIME words as one blank. What is left out still
// belongs to its escape: a decoder reads the escape from its first byte to
// its last, so what it makes of it covers them all. `read_end` is where
// the bytes read end.
DecodedView squeezed_view(std::string_view text, size_t begin, size_t end, size_t most, size_t& read_end) {
    DecodedView v = Spares::take(std::min(end - begin, most + 16));
    auto keep = [&](size_t from, size_t to) {
        v.text.append(text, from, to - from);
        for (size_t k = from; k < to; ++k) {
            v.from.push_back(static_cast<uint32_t>(k));
            v.to.push_back(static_cast<uint32_t>(k + 1));
        }
    };
    // Past the zeros that pad the digits from `at` on, one kept where no
    // other digit follows them.
    auto skip_zeros = [&](size_t at, bool hex) {
        size_t j = at;
        while (j < end && text[j] == '0') ++j;
        const bool digit_follows = j < end && (hex ? hex_value(text[j]) >= 0 : (text[j] >= '0' && text[j] <= '9'));
        return digit_follows || j == at ? j : j - 1;
    };
    size_t k = begin;
    while (k < end && v.text.size() < most) {
        const char c = text[k];
        if (c != '&' && c != '\\' && c != '=') {
            size_t run = k + 1;
            while (run < end && run - k < most && text[run] != '&' && text[run] != '\\' && text[run] != '=') ++run;
            keep(k, run);
            k = run;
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
                if (auto next = next_word_after(text, k); next && *next <= end && *next - k > 1) {
                    v.text.push_back(' ');
                    v.from.push_back(static_cast<uint32_t>(k));
                    v.to.push_back(static_cast<uint32_t>(*next));
                    k = *next;
                }
                continue;
            }
        }
        keep(k, k + 1);
        ++k;
    }
    read_end = k;
    return v;
}

}  // namespace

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
    const auto& wanted = plus ? kTriggersPlus : kTriggers;
    for (; k < text.size(); ++k)
        if (wanted[static_cast<unsigned char>(text[k])]) return k;
    return text.size();
}

bool may_hold_escapes(std::string_view text, bool plus) {
    return (plus ? next_trigger<true>(text, 0) : next_trigger<false>(text, 0)) < text.size();
}

void for_each_decoded_view(std::string_view text, const ViewSearch& search,
                           const std::function<void(const DecodedView&)>& each) {
    ViewSearch one = search;
    one.parts = 1;
    for_each_decoded_view(text, one, [&](size_t, const DecodedView& view) { each(view); });
}

void for_each_decoded_view(std::string_view text, const ViewSearch& search,
                           const std::function<void(size_t part, const DecodedView&)>& each) {
    const size_t reach = search.reach;
    if (!search.spelling) return;
    // A window of the text to decode, with the stretches in it as places
    // to read.
    struct Window {
        size_t begin, end;
        std::vector<Place> places;
    };
    auto decode_window = [&](Window& window, size_t part) {
        const std::function<void(const DecodedView&)> in_part = [&](const DecodedView& view) { each(part, view); };
        // A long window in overlapping pieces, counted in what its escapes
        // decode to: an escaped value that one piece cuts lies whole in the
        // next. The overlap holds at least eight bytes for each byte
        // searched for (escapes of escapes).
        const size_t overlap = std::min<size_t>(8 * reach + 64, kPiece);
        const size_t end = window.end;
        for (size_t at = window.begin; at < end;) {
            size_t read_end = end;
            DecodedView piece = squeezed_view(text, at, end, kPiece + overlap, read_end);
            // The next piece starts where this one's kPiece-th byte came from.
            const size_t next = read_end < end && piece.text.size() > kPiece ? piece.from[kPiece] : end;
            std::vector<Place> in_piece;
            for (const Place& p : window.places)
                if (p.end > at && p.begin < read_end) in_piece.push_back(p);
            window_views(std::move(piece), std::move(in_piece), in_part);
            if (next >= end) break;
            at = next;
        }
        window.places.clear();
    };
    // Only the stretches where some reading may spell a text searched for
    // are decoded, each with room around it for the decoders to find their
    // footing; a stretch reaches as far as what its escapes spell, however
    // far past them that is.
    // The pass in one part per thread of the lane at most: its parts each
    // follow what they start past their ends, so more of them read more.
    const size_t pass_parts = std::min(search.parts, heavy_threads());
    const std::vector<Stretch> spelled = stretches_that_may_spell(text, *search.spelling, search.walked, pass_parts);
    const size_t margin = reach + 64;
    std::vector<Window> windows;
    for (const Stretch& s : spelled) {
        const size_t b = s.begin > margin ? s.begin - margin : 0;
        const size_t e = std::min(text.size(), s.end + margin);
        const Place place{s.begin, s.end, s.end - s.begin > kLongPlace ? kMostLongReadings : kMostReadings, {}};
        if (!windows.empty() && b <= windows.back().end) {
            windows.back().end = std::max(windows.back().end, e);
        } else {
            windows.push_back(Window{b, e, {}});
        }
        windows.back().places.push_back(place);
    }
    if (search.parts <= 1 || windows.size() < 2) {
        const Spares spares;
        for (Window& w : windows) decode_window(w, 0);
        return;
    }
    // The windows in as many runs as there are parts, each of about as
    // many bytes, decoded at once. There may be more parts than threads:
    // a run's cost is not its bytes' (a window of dense escapes reads in
    // many more ways), and a thread that is done with its run takes the
    // next one left, so no thread waits idle on another's dear one.
    size_t bytes = 0;
    for (const Window& w : windows) bytes += w.end - w.begin;
    const size_t parts = std::min(search.parts, windows.size());
    std::vector<size_t> first(parts + 1, windows.size());
    first[0] = 0;
    size_t so_far = 0, part = 1;
    for (size_t i = 0; i < windows.size() && part < parts; ++i) {
        so_far += windows[i].end - windows[i].begin;
        if (so_far * parts >= bytes * part) first[part++] = i + 1;
    }
    do_parts(heavy_pool(), parts, [&](size_t p) {
        const Spares spares;
        for (size_t i = first[p]; i < first[p + 1]; ++i) decode_window(windows[i], p);
    });
}

}  // namespace mendrel
