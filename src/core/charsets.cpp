/*
 * Converts text between UTF-8 and the encodings known by name here, and resolves labels to those
 * names. Both directions first turn the name into a kind, plus a table for single-byte encodings.
 * Encoding then feeds one code point at a time through an Encoder, which carries shift state
 * across the text, while decoding runs one loop per kind that reports each character and its byte
 * range to a callback. The two directions meet in the index tables, searched by code point when
 * encoding and by pointer (the position in the table) when decoding. An unknown name comes back as
 * an empty optional, whereas undecodable bytes become U+FFFD and decoding goes on.
 */
#include "core/charsets.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "core/charsets_tables.hpp"
#include "core/utf8.hpp"

namespace mendrel::charsets {
namespace {

using tables::CodePointPointer;
using tables::Index;

// Names the algorithm to run rather than one encoding: all table-driven single-byte encodings
// share single_byte and differ only in their table.
enum class Kind { single_byte, gbk, gb18030, big5, euc_jp, iso2022jp, shift_jis, euc_kr, x_user_defined,
                  utf8, utf16le, utf16be, replacement, latin1 };

// `single` is set only for Kind::single_byte, where it points at the table's own entry; for the
// other kinds it stays null and must not be followed.
struct Encoding {
    Kind kind;
    const tables::SingleByteIndex* single = nullptr;
};

// The match is exact, case included: "GBK" is found and "gbk" is not. Free-form labels have to go
// through encoding_for_label first.
std::optional<Encoding> encoding_of(std::string_view name) {
    for (const auto& s : tables::single_byte())
        if (s.name == name) return Encoding{Kind::single_byte, &s};
    static constexpr std::pair<std::string_view, Kind> kOthers[] = {
        {"GBK", Kind::gbk},           {"gb18030", Kind::gb18030},       {"Big5", Kind::big5},
        {"EUC-JP", Kind::euc_jp},     {"ISO-2022-JP", Kind::iso2022jp}, {"Shift_JIS", Kind::shift_jis},
        {"EUC-KR", Kind::euc_kr},     {"x-user-defined", Kind::x_user_defined},
        {"UTF-8", Kind::utf8},        {"UTF-16LE", Kind::utf16le},      {"UTF-16BE", Kind::utf16be},
        {"replacement", Kind::replacement}, {"ISO-8859-1", Kind::latin1}};
    for (const auto& [n, kind] : kOthers)
        if (n == name) return Encoding{kind};
    return std::nullopt;
}

// Binary search, so the index must be sorted by code point. If a code point is listed more than
// once, the first entry decides which bytes the encoders write.
std::optional<uint32_t> pointer_of(const Index& index, char32_t c) {
    const auto it = std::lower_bound(index.pointers.begin(), index.pointers.end(), c,
                                     [](const CodePointPointer& e, char32_t v) { return e.code_point < v; });
    if (it == index.pointers.end() || it->code_point != c) return std::nullopt;
    return it->pointer;
}

// 0 stands for both a pointer past the end and a hole in the table. Decoders read it as an error,
// which works because U+0000 is handled as ASCII before any look-up.
char32_t code_point_of(const Index& index, uint32_t pointer) {
    return pointer < index.code_points.size() ? index.code_points[pointer] : 0;
}

// Takes the last range that starts at or below c and adds the distance from its start: a code
// point 5 past the start of a range with pointer p gets p + 5. The ranges must be sorted by code
// point.
uint32_t gb18030_ranges_pointer(char32_t c) {
    // An exception to the ranges, mirrored in gb18030_ranges_code_point; both must change together
    // or the character no longer survives a round trip.
    if (c == 0xE7C7) return 7457;
    const auto ranges = tables::gb18030_ranges();
    auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                               [](char32_t v, const CodePointPointer& e) { return v < e.code_point; });
    --it;  // the first range starts at U+0080, below every code point asked for
    return it->pointer + (c - it->code_point);
}

char32_t gb18030_ranges_code_point(uint32_t pointer) {
    // Pointers in the gap 39420 to 188999 and past the end have no character. The upper limit is
    // 189000 + 0xFFFFF, room for exactly the code points U+10000 to U+10FFFF.
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    if (pointer == 7457) return 0xE7C7;
    const auto ranges = tables::gb18030_ranges();
    auto it = std::upper_bound(ranges.begin(), ranges.end(), pointer,
                               [](uint32_t v, const CodePointPointer& e) { return v < e.pointer; });
    // Stepping back needs the first range to start at pointer 0, as bytes 81 30 81 30 ask for that
    // pointer. The same table must therefore ascend by pointer as well as by code point.
    --it;
    return it->code_point + (pointer - it->pointer);
}

// The Private Use code points gb18030's encoder writes as two bytes of its
// own (the 2005 revision's mapping of them).
constexpr std::array<std::pair<char32_t, uint16_t>, 18> kGb18030Private = {{
    {0xE78D, 0xA6D9}, {0xE78E, 0xA6DA}, {0xE78F, 0xA6DB}, {0xE790, 0xA6DC}, {0xE791, 0xA6DD}, {0xE792, 0xA6DE},
    {0xE793, 0xA6DF}, {0xE794, 0xA6EC}, {0xE795, 0xA6ED}, {0xE796, 0xA6F3}, {0xE81E, 0xFE59}, {0xE826, 0xFE61},
    {0xE82B, 0xFE66}, {0xE82C, 0xFE67}, {0xE832, 0xFE6D}, {0xE843, 0xFE7E}, {0xE854, 0xFE90}, {0xE864, 0xFEA0},
}};

// Keeps only the low eight bits, so callers must have the value within a byte already.
void put(std::string& out, uint32_t byte) { out += static_cast<char>(byte); }

// One encoder run over a text: returns false for a character it lacks (the
// caller decides what a form writes for it) and writes its bytes
// otherwise. `finish` writes what the end of the text needs.
class Encoder {
public:
    // Use a new Encoder for each text: the shift state of ISO-2022-JP carries over from one
    // character to the next.
    explicit Encoder(Encoding e) : e_(e) {}

    // What the standard's "error with U+FFFD" asks for: the character the
    // error names, which may not be the one given.
    char32_t error_code_point = 0;

    // A false return can still have written something: ISO-2022-JP may have added the escape back
    // to ASCII before refusing the character.
    bool encode(char32_t c, std::string& out) {
        // Set before any substitution below, so a refused U+2212 is reported as itself and not as
        // the U+FF0D it was looked up as.
        error_code_point = c;
        // ISO-2022-JP is left out because there the meaning of an ASCII byte depends on the
        // character set switched to last.
        if (c < 0x80 && e_.kind != Kind::iso2022jp) {
            put(out, c);
            return true;
        }
        switch (e_.kind) {
            case Kind::single_byte: {
                const auto p = pointer_of(e_.single->index, c);
                if (!p) return false;
                // The table covers only the upper half of the byte range, so pointer 0 is byte
                // 0x80.
                put(out, *p + 0x80);
                return true;
            }
            case Kind::latin1:
                if (c > 0xFF) return false;
                put(out, c);
                return true;
            case Kind::gbk:
            case Kind::gb18030: {
                // Refused ahead of every look-up; otherwise gb18030 would go on to the index and
                // the four-byte form with it.
                if (c == 0xE5E5) return false;
                const bool gbk = e_.kind == Kind::gbk;
                // GBK alone writes the euro sign as the single byte 0x80; gb18030 goes on to the
                // look-ups below. The shared decoder reads 0x80 as the euro sign for both.
                if (gbk && c == 0x20AC) {
                    put(out, 0x80);
                    return true;
                }
                // Looked at before the index and the ranges, for GBK too, so these characters get
                // their two-byte form and not a four-byte one.
                for (const auto& [code, bytes] : kGb18030Private)
                    if (code == c) {
                        put(out, bytes >> 8);
                        put(out, bytes & 0xFF);
                        return true;
                    }
                if (const auto p = pointer_of(tables::gb18030(), c)) {
                    // Each lead byte has 190 trails: 63 at 0x40 to 0x7E and 127 at 0x80 to 0xFE,
                    // with 0x7F skipped. Pointer 253 gives 253 / 190 = 1, lead 0x82, and trail 63,
                    // which is written as 63 + 0x41 = 0x80.
                    const uint32_t trail = *p % 190;
                    put(out, *p / 190 + 0x81);
                    put(out, trail + (trail < 0x3F ? 0x40 : 0x41));
                    return true;
                }
                // GBK has no four-byte form, so a character missing from the index is an error
                // here, while gb18030 can still write it.
                if (gbk) return false;
                uint32_t pointer = gb18030_ranges_pointer(c);
                // The pointer is split into mixed digits of base 10, 126 and 10 below the first
                // byte. Pointer 7457 gives 0, 5, 115 and 7, written as 81 35 F4 37.
                const uint32_t b1 = pointer / (10 * 126 * 10);
                pointer %= 10 * 126 * 10;
                const uint32_t b2 = pointer / (10 * 126);
                pointer %= 10 * 126;
                put(out, b1 + 0x81);
                put(out, b2 + 0x30);
                put(out, pointer / 10 + 0x81);
                put(out, pointer % 10 + 0x30);
                return true;
            }
            case Kind::big5: {
                const auto p = pointer_of(tables::big5(), c);
                if (!p) return false;
                // 157 trails per lead: 63 at 0x40 to 0x7E and 94 at 0xA1 to 0xFE. The first trail
                // past the gap is 63 + 0x62 = 0xA1.
                const uint32_t trail = *p % 157;
                put(out, *p / 157 + 0x81);
                put(out, trail + (trail < 0x3F ? 0x40 : 0x62));
                return true;
            }
            case Kind::euc_jp: {
                // The yen sign and, below, the overline share the bytes of backslash and tilde.
                // They do not come back when decoded: 0x5C is read as a backslash.
                if (c == 0xA5) return put(out, 0x5C), true;
                if (c == 0x203E) return put(out, 0x7E), true;
                // Half-width katakana take the prefix 0x8E and one byte: U+FF61 is 8E A1 and
                // U+FF9F is 8E DF.
                if (c >= 0xFF61 && c <= 0xFF9F) {
                    put(out, 0x8E);
                    put(out, c - 0xFF61 + 0xA1);
                    return true;
                }
                // The minus sign is looked up as the full-width hyphen-minus, the code point its
                // cell has in the index.
                if (c == 0x2212) c = 0xFF0D;
                const auto p = pointer_of(tables::jis0208(), c);
                if (!p) return false;
                // Rows and cells of 94, both counted from 0xA1: pointer 95 is row 1, cell 1,
                // written A2 A2.
                put(out, *p / 94 + 0xA1);
                put(out, *p % 94 + 0xA1);
                return true;
            }
            case Kind::iso2022jp: return iso2022jp(c, out);
            case Kind::shift_jis: {
                // 0x80 is a character of its own in this encoding, and decode_shift_jis passes it
                // through likewise.
                if (c == 0x80) return put(out, 0x80), true;
                if (c == 0xA5) return put(out, 0x5C), true;
                if (c == 0x203E) return put(out, 0x7E), true;
                if (c >= 0xFF61 && c <= 0xFF9F) return put(out, c - 0xFF61 + 0xA1), true;
                if (c == 0x2212) c = 0xFF0D;
                // Encoding has its own index, while the decoder reads jis0208 with the same
                // arithmetic. A pointer must therefore mean the same cell in both tables.
                const auto p = pointer_of(tables::shift_jis(), c);
                if (!p) return false;
                // 188 trails per lead, 63 before 0x7F and 125 after it. Leads 0 to 30 become 0x81
                // to 0x9F and lead 31 jumps to 0xE0, leaving 0xA1 to 0xDF free for the single-byte
                // katakana.
                const uint32_t lead = *p / 188, trail = *p % 188;
                put(out, lead + (lead < 0x1F ? 0x81 : 0xC1));
                put(out, trail + (trail < 0x3F ? 0x40 : 0x41));
                return true;
            }
            case Kind::euc_kr: {
                const auto p = pointer_of(tables::euc_kr(), c);
                if (!p) return false;
                // The 190 trails run from 0x41 to 0xFE without a gap, so no second offset is
                // needed.
                put(out, *p / 190 + 0x81);
                put(out, *p % 190 + 0x41);
                return true;
            }
            case Kind::x_user_defined:
                // The 128 code points U+F780 to U+F7FF stand for the bytes 0x80 to 0xFF one to
                // one.
                if (c < 0xF780 || c > 0xF7FF) return false;
                put(out, c - 0xF780 + 0x80);
                return true;
            case Kind::utf8:
            case Kind::utf16le:
            case Kind::utf16be:
            // Reached only for forms, where these four kinds all write UTF-8, the UTF-16 ones
            // included; run_encoder refuses them otherwise.
            case Kind::replacement: utf8::append(out, c); return true;
        }
        return false;
    }

    // Call once after the last character. Without the closing escape, whatever is appended to the
    // output would be read in the set the text ended in.
    void finish(std::string& out) {
        if (e_.kind == Kind::iso2022jp && state_ != Jp::ascii) {
            out += "\x1B(B";
            state_ = Jp::ascii;
        }
    }

private:
    // The character set that the bytes written so far leave a reader in; it must change only
    // together with the matching escape.
    enum class Jp { ascii, roman, jis0208 };

    // Each turn either writes the character, refuses it, or writes one escape, changes the state
    // and tries the same character again. Two-byte text after ASCII thus comes out as ESC $ B and
    // then its pairs, with no further escape until the set changes.
    bool iso2022jp(char32_t c, std::string& out) {
        for (;;) {
            // In the jis0208 state these three fall through to the switch to ASCII below and are
            // refused on the next turn.
            if ((state_ == Jp::ascii || state_ == Jp::roman) && (c == 0x0E || c == 0x0F || c == 0x1B)) {
                error_code_point = 0xFFFD;  // not the byte itself, which would switch sets
                return false;
            }
            if (state_ == Jp::ascii && c < 0x80) return put(out, c), true;
            // In the roman set the bytes 0x5C and 0x7E mean yen sign and overline, so a real
            // backslash or tilde has to go back to ASCII first.
            if (state_ == Jp::roman && ((c < 0x80 && c != 0x5C && c != 0x7E) || c == 0xA5 || c == 0x203E)) {
                put(out, c == 0xA5 ? 0x5C : c == 0x203E ? 0x7E : c);
                return true;
            }
            if (c < 0x80) {
                out += "\x1B(B";
                state_ = Jp::ascii;
                continue;
            }
            if (c == 0xA5 || c == 0x203E) {
                out += "\x1B(J";
                state_ = Jp::roman;
                continue;
            }
            char32_t d = c == 0x2212 ? 0xFF0D : c;
            // Half-width katakana are replaced by the characters of this table, since the encoder
            // never writes ESC ( I. They therefore decode as those characters and not as the
            // half-width ones.
            if (d >= 0xFF61 && d <= 0xFF9F) d = code_point_of(tables::iso2022jp_katakana(), d - 0xFF61);
            const auto p = pointer_of(tables::jis0208(), d);
            if (!p) {
                // A missing character leaves the two-byte set before it is refused; the next turn
                // finds it missing again, now in the ASCII state, and returns false.
                if (state_ == Jp::jis0208) {
                    out += "\x1B(B";
                    state_ = Jp::ascii;
                    continue;
                }
                return false;
            }
            if (state_ != Jp::jis0208) {
                out += "\x1B$B";
                state_ = Jp::jis0208;
                continue;
            }
            // The same 94 by 94 grid as EUC-JP, but counted from 0x21 so that the bytes stay below
            // 0x80: pointer 283 is row 3, cell 1, written 24 22.
            put(out, *p / 94 + 0x21);
            put(out, *p % 94 + 0x21);
            return true;
        }
    }

    Encoding e_;
    Jp state_ = Jp::ascii;
};

// Decides both which encodings encode() accepts and which ones web_encodings() lists.
bool has_encoder(Kind k) {
    return k != Kind::utf8 && k != Kind::utf16le && k != Kind::utf16be && k != Kind::replacement;
}

// Gives nothing for text that is not valid UTF-8 or for an unknown name. Without `form`, an
// encoding that has no encoder or a single missing character also voids the whole result; with it,
// neither does.
std::optional<std::string> run_encoder(std::string_view encoding, std::string_view text, bool form) {
    if (!utf8::valid(text)) return std::nullopt;
    const std::optional<Encoding> e = encoding_of(encoding);
    if (!e || (!form && !has_encoder(e->kind))) return std::nullopt;
    Encoder encoder(*e);
    std::string out;
    out.reserve(text.size() + 8);
    size_t pos = 0;
    while (pos < text.size()) {
        // Dereferenced unchecked: the validity test above guarantees a character at every position
        // reached.
        const char32_t c = *utf8::decode(text, pos);
        if (encoder.encode(c, out)) continue;
        // For a form, a missing U+20AC becomes "&#8364;". That string is built once before its
        // loop, so the encode calls inside it may overwrite error_code_point.
        if (!form) return std::nullopt;
        // The form's "html" error mode: the character's number in place of
        // it, in the encoding's own bytes (ASCII in every one of them).
        for (char d : "&#" + std::to_string(static_cast<uint32_t>(encoder.error_code_point)) + ";")
            encoder.encode(static_cast<char32_t>(d), out);
    }
    encoder.finish(out);
    return out;
}

// Each character a decoder reads, with the bytes it came from; an error is
// U+FFFD.
using Emit = std::function<void(char32_t, size_t begin, size_t end)>;

constexpr char32_t kError = 0xFFFD;

// Both ends are included.
bool in(uint32_t b, uint32_t lo, uint32_t hi) { return b >= lo && b <= hi; }

// A byte order mark is not dropped: EF BB BF comes out as U+FEFF. One U+FFFD covers the valid
// start of a broken sequence, so E2 82 41 gives U+FFFD for the first two bytes and then "A".
void decode_utf8(std::string_view s, const Emit& emit) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        const uint32_t b = static_cast<unsigned char>(s[i++]);
        if (b < 0x80) {
            emit(b, start, i);
            continue;
        }
        // The bounds hold for the first continuation byte only. Narrowing them after E0 and F0
        // refuses overlong forms, after ED surrogates, and after F4 anything above U+10FFFF.
        uint32_t needed = 0, code = 0, lower = 0x80, upper = 0xBF;
        if (in(b, 0xC2, 0xDF)) needed = 1, code = b & 0x1F;
        else if (in(b, 0xE0, 0xEF)) {
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;
            needed = 2, code = b & 0xF;
        } else if (in(b, 0xF0, 0xF4)) {
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;
            needed = 3, code = b & 0x7;
        } else {
            emit(kError, start, i);
            continue;
        }
        bool bad = false;
        for (uint32_t k = 0; k < needed; ++k) {
            if (i >= s.size() || !in(static_cast<unsigned char>(s[i]), lower, upper)) {
                bad = true;  // the byte that broke the sequence is read again
                break;
            }
            code = code << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
            // From the second continuation byte on, the full range is allowed again.
            lower = 0x80, upper = 0xBF;
        }
        emit(bad ? kError : code, start, i);
    }
}

void decode_utf16(std::string_view s, bool big, const Emit& emit) {
    auto unit = [&](size_t at) {
        const uint32_t a = static_cast<unsigned char>(s[at]), b = static_cast<unsigned char>(s[at + 1]);
        return big ? a << 8 | b : b << 8 | a;
    };
    size_t i = 0;
    while (i + 1 < s.size()) {
        const uint32_t u = unit(i);
        if (in(u, 0xD800, 0xDBFF)) {
            // A high surrogate without its partner costs only its own two bytes; the unit after it
            // is read afresh.
            if (i + 3 < s.size() && in(unit(i + 2), 0xDC00, 0xDFFF)) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                emit(0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00), i, i + 4);
                i += 4;
            } else {
                emit(kError, i, i + 2);
                i += 2;
            }
            continue;
        }
        emit(in(u, 0xDC00, 0xDFFF) ? kError : u, i, i + 2);
        i += 2;
    }
    // An odd byte left at the end is one error.
    if (i < s.size()) emit(kError, i, s.size());
}

// The double-byte decoders alike in shape: a lead byte, then a trail byte
// that makes a pointer, an ASCII trail read again after an error.
void decode_gb18030(std::string_view s, const Emit& emit) {
    size_t i = 0;
    auto b = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at])); };
    while (i < s.size()) {
        const size_t start = i;
        const uint32_t first = b(i++);
        if (first < 0x80) {
            emit(first, start, i);
            continue;
        }
        if (first == 0x80) {
            emit(0x20AC, start, i);
            continue;
        }
        // 0xFF never leads, and a lead byte that ends the input has no trail; either is a one-byte
        // error.
        if (first == 0xFF || i >= s.size()) {
            emit(kError, start, i);
            continue;
        }
        const uint32_t second = b(i);
        if (in(second, 0x30, 0x39)) {
            // Four bytes: the third must lead again, the fourth be a digit;
            // else the first byte is the error and the rest is read again
            // (at the end of the bytes, all of them are).
            const bool third = i + 1 < s.size(), fourth = i + 2 < s.size();
            if ((third && !in(b(i + 1), 0x81, 0xFE)) || (fourth && !in(b(i + 2), 0x30, 0x39))) {
                emit(kError, start, start + 1);
                continue;
            }
            // Reached only when the bytes present fit the four-byte form, so 81 30 at the end is
            // one error over both bytes.
            if (!fourth) {
                emit(kError, start, s.size());
                i = s.size();
                continue;
            }
            // The encoder's split in reverse: 81 35 F4 37 gives 5 * 1260 + 115 * 10 + 7 = 7457.
            const uint32_t pointer = (first - 0x81) * (10 * 126 * 10) + (second - 0x30) * (10 * 126) +
                                     (b(i + 1) - 0x81) * 10 + b(i + 2) - 0x30;
            // i still stands on the second byte, so three more complete the four.
            i += 3;
            const char32_t c = gb18030_ranges_code_point(pointer);
            emit(c ? c : kError, start, i);
            continue;
        }
        // Trails above 0x7F are one further from their pointer, because 0x7F itself is no trail.
        const uint32_t offset = second < 0x7F ? 0x40 : 0x41;
        char32_t c = 0;
        if (in(second, 0x40, 0x7E) || in(second, 0x80, 0xFE))
            c = code_point_of(tables::gb18030(), (first - 0x81) * 190 + (second - offset));
        if (c) {
            emit(c, start, ++i);
            continue;
        }
        // An ASCII trail stays unread, so a stray lead cannot swallow the character after it: 81
        // 22 gives U+FFFD and then a quotation mark.
        if (second >= 0x80) ++i;
        emit(kError, start, i);
    }
}

void decode_big5(std::string_view s, const Emit& emit) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        const uint32_t lead = static_cast<unsigned char>(s[i++]);
        if (lead < 0x80) {
            emit(lead, start, i);
            continue;
        }
        if (!in(lead, 0x81, 0xFE) || i >= s.size()) {
            emit(kError, start, i);
            continue;
        }
        const uint32_t trail = static_cast<unsigned char>(s[i]);
        const uint32_t offset = trail < 0x7F ? 0x40 : 0x62;
        if (in(trail, 0x40, 0x7E) || in(trail, 0xA1, 0xFE)) {
            const uint32_t pointer = (lead - 0x81) * 157 + (trail - offset);
            // Four pointers stand for a letter and a combining mark, which a table of single code
            // points cannot hold. Bytes 88 62 give 7 * 157 + 34 = 1133, so U+00CA and U+0304, both
            // reported with the same byte range.
            const char32_t* pair = nullptr;
            static constexpr char32_t kPairs[4][2] = {{0xCA, 0x304}, {0xCA, 0x30C}, {0xEA, 0x304}, {0xEA, 0x30C}};
            if (pointer == 1133) pair = kPairs[0];
            if (pointer == 1135) pair = kPairs[1];
            if (pointer == 1164) pair = kPairs[2];
            if (pointer == 1166) pair = kPairs[3];
            if (pair) {
                ++i;
                emit(pair[0], start, i);
                emit(pair[1], start, i);
                continue;
            }
            if (const char32_t c = code_point_of(tables::big5(), pointer)) {
                emit(c, start, ++i);
                continue;
            }
        }
        if (trail >= 0x80) ++i;
        emit(kError, start, i);
    }
}

void decode_euc_jp(std::string_view s, const Emit& emit) {
    size_t i = 0;
    auto b = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at])); };
    while (i < s.size()) {
        const size_t start = i;
        uint32_t lead = b(i++);
        if (lead < 0x80) {
            emit(lead, start, i);
            continue;
        }
        if (!(lead == 0x8E || lead == 0x8F || in(lead, 0xA1, 0xFE)) || i >= s.size()) {
            emit(kError, start, i);
            continue;
        }
        uint32_t byte = b(i);
        // The range check matters: 8E with any other second byte falls through to the error below.
        if (lead == 0x8E && in(byte, 0xA1, 0xDF)) {
            emit(0xFF61 - 0xA1 + byte, start, ++i);
            continue;
        }
        bool jis0212 = false;
        // 8F announces three bytes: the second byte takes over as lead and the third becomes the
        // trail, looked up in jis0212. This is for decoding only; the encoder consults jis0208
        // alone.
        if (lead == 0x8F && in(byte, 0xA1, 0xFE)) {
            jis0212 = true;
            lead = byte;
            ++i;
            if (i >= s.size()) {
                emit(kError, start, i);
                continue;
            }
            byte = b(i);
        }
        char32_t c = 0;
        if (in(lead, 0xA1, 0xFE) && in(byte, 0xA1, 0xFE))
            c = code_point_of(jis0212 ? tables::jis0212() : tables::jis0208(), (lead - 0xA1) * 94 + byte - 0xA1);
        if (c) {
            emit(c, start, ++i);
            continue;
        }
        // For a three-byte form i already stands on the third byte, so the error covers two or
        // three bytes depending on whether that one is ASCII.
        if (byte >= 0x80) ++i;
        emit(kError, start, i);
    }
}

void decode_shift_jis(std::string_view s, const Emit& emit) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        const uint32_t lead = static_cast<unsigned char>(s[i++]);
        if (lead <= 0x80) {
            emit(lead, start, i);
            continue;
        }
        if (in(lead, 0xA1, 0xDF)) {
            emit(0xFF61 - 0xA1 + lead, start, i);
            continue;
        }
        if (!(in(lead, 0x81, 0x9F) || in(lead, 0xE0, 0xFC)) || i >= s.size()) {
            emit(kError, start, i);
            continue;
        }
        const uint32_t byte = static_cast<unsigned char>(s[i]);
        const uint32_t offset = byte < 0x7F ? 0x40 : 0x41;
        // Closes the gap between the two lead ranges: 0x9F gives 30 and 0xE0 gives 31.
        const uint32_t lead_offset = lead < 0xA0 ? 0x81 : 0xC1;
        if (in(byte, 0x40, 0x7E) || in(byte, 0x80, 0xFC)) {
            const uint32_t pointer = (lead - lead_offset) * 188 + byte - offset;
            char32_t c = 0;
            // These pointers map by arithmetic to the Private Use code points U+E000 to U+E757,
            // without the index: bytes F0 40 give pointer 47 * 188 = 8836, so U+E000.
            if (in(pointer, 8836, 10715)) c = 0xE000 - 8836 + pointer;
            else c = code_point_of(tables::jis0208(), pointer);
            if (c) {
                emit(c, start, ++i);
                continue;
            }
        }
        if (byte >= 0x80) ++i;
        emit(kError, start, i);
    }
}

void decode_euc_kr(std::string_view s, const Emit& emit) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        const uint32_t lead = static_cast<unsigned char>(s[i++]);
        if (lead < 0x80) {
            emit(lead, start, i);
            continue;
        }
        if (!in(lead, 0x81, 0xFE) || i >= s.size()) {
            emit(kError, start, i);
            continue;
        }
        const uint32_t byte = static_cast<unsigned char>(s[i]);
        if (in(byte, 0x41, 0xFE)) {
            // A hole in the table gives 0 and falls through to the error, like a trail out of
            // range.
            if (const char32_t c = code_point_of(tables::euc_kr(), (lead - 0x81) * 190 + (byte - 0x41))) {
                emit(c, start, ++i);
                continue;
            }
        }
        if (byte >= 0x80) ++i;
        emit(kError, start, i);
    }
}

// The state lasts until the next escape, across errors and line ends. In the two-byte state even a
// line feed is therefore an error, unless an escape to another set comes before it.
void decode_iso2022jp(std::string_view s, const Emit& emit) {
    enum class St { ascii, roman, katakana, lead };
    St state = St::ascii;
    bool output = false;  // an escape came last: two in a row are an error
    size_t i = 0;
    auto b = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at])); };
    while (i < s.size()) {
        const size_t start = i;
        const uint32_t byte = b(i++);
        if (byte == 0x1B) {
            // An escape: ESC ( B, ESC ( J, ESC ( I, ESC $ @, ESC $ B.
            std::optional<St> next;
            // An escape cut off by the end of the input leaves `next` empty and is reported as an
            // error.
            if (i + 1 < s.size()) {
                const uint32_t lead = b(i), final = b(i + 1);
                if (lead == 0x28 && final == 0x42) next = St::ascii;
                if (lead == 0x28 && final == 0x4A) next = St::roman;
                if (lead == 0x28 && final == 0x49) next = St::katakana;
                if (lead == 0x24 && (final == 0x40 || final == 0x42)) next = St::lead;
            }
            if (next) {
                i += 2;
                state = *next;
                // The switch still takes effect; the error only marks that nothing stood between
                // two escapes. Joining two encoded texts can cause it, where the closing ESC ( B
                // of one meets the opening ESC $ B of the next.
                if (output) emit(kError, start, i);
                output = true;
                continue;
            }
            output = false;
            emit(kError, start, i);  // what follows the escape is read again
            continue;
        }
        output = false;
        switch (state) {
            case St::ascii:
                emit(byte < 0x80 && byte != 0x0E && byte != 0x0F ? byte : kError, start, i);
                break;
            case St::roman:
                if (byte == 0x5C) emit(0xA5, start, i);
                else if (byte == 0x7E) emit(0x203E, start, i);
                else emit(byte < 0x80 && byte != 0x0E && byte != 0x0F ? byte : kError, start, i);
                break;
            // Bytes 0x21 to 0x5F map straight to U+FF61 to U+FF9F.
            case St::katakana: emit(in(byte, 0x21, 0x5F) ? 0xFF61 - 0x21 + byte : kError, start, i); break;
            case St::lead: {
                if (!in(byte, 0x21, 0x7E)) {
                    emit(kError, start, i);
                    break;
                }
                if (i >= s.size()) {
                    emit(kError, start, i);
                    break;
                }
                const uint32_t trail = b(i);
                if (trail == 0x1B) {
                    emit(kError, start, i);  // the escape is read next
                    break;
                }
                // Unlike in the other double-byte decoders, the trail is consumed even when it is
                // ASCII and makes no character; only an escape is left to be read again.
                ++i;
                const char32_t c =
                    in(trail, 0x21, 0x7E) ? code_point_of(tables::jis0208(), (byte - 0x21) * 94 + trail - 0x21) : 0;
                emit(c ? c : kError, start, i);
                break;
            }
        }
    }
}

// False means an unknown name, and then `emit` was never called. Otherwise the ranges arrive in
// input order, though one range may come twice for a Big5 pair.
bool decode_each(std::string_view encoding, std::string_view bytes, const Emit& emit) {
    const std::optional<Encoding> e = encoding_of(encoding);
    if (!e) return false;
    switch (e->kind) {
        case Kind::single_byte:
            for (size_t i = 0; i < bytes.size(); ++i) {
                const uint32_t b = static_cast<unsigned char>(bytes[i]);
                const char32_t c = b < 0x80 ? b : code_point_of(e->single->index, b - 0x80);
                // Tells the byte 0, a real U+0000, from a hole in the table, which also reads as
                // 0.
                emit(c ? c : (b == 0 ? 0 : kError), i, i + 1);
            }
            return true;
        case Kind::latin1:
            for (size_t i = 0; i < bytes.size(); ++i) emit(static_cast<unsigned char>(bytes[i]), i, i + 1);
            return true;
        case Kind::x_user_defined:
            for (size_t i = 0; i < bytes.size(); ++i) {
                const uint32_t b = static_cast<unsigned char>(bytes[i]);
                emit(b < 0x80 ? b : 0xF780 + b - 0x80, i, i + 1);
            }
            return true;
        case Kind::gbk:
        case Kind::gb18030: decode_gb18030(bytes, emit); return true;
        case Kind::big5: decode_big5(bytes, emit); return true;
        case Kind::euc_jp: decode_euc_jp(bytes, emit); return true;
        case Kind::iso2022jp: decode_iso2022jp(bytes, emit); return true;
        case Kind::shift_jis: decode_shift_jis(bytes, emit); return true;
        case Kind::euc_kr: decode_euc_kr(bytes, emit); return true;
        case Kind::utf8: decode_utf8(bytes, emit); return true;
        case Kind::utf16le: decode_utf16(bytes, false, emit); return true;
        case Kind::utf16be: decode_utf16(bytes, true, emit); return true;
        case Kind::replacement:
            // The whole input, whatever its length, collapses into one error; empty input gives
            // none.
            if (!bytes.empty()) emit(kError, 0, bytes.size());
            return true;
    }
    return false;
}

// Changes only ASCII letters, independent of the locale; bytes of 0x80 and above stay as they are.
std::string ascii_lower_trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Built on first use and kept, in the order of tables::names(). It holds views, so the names
// behind them must live as long as the program.
const std::vector<std::string_view>& web_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (std::string_view name : tables::names())
            if (const auto e = encoding_of(name); e && has_encoder(e->kind)) out.push_back(name);
        return out;
    }();
    return names;
}

}  // namespace

// The span refers to the static list and stays valid after the call.
std::span<const std::string_view> web_encodings() { return web_names(); }

// " GBK\n" is looked up as "gbk". The search needs the labels sorted by byte value and stored in
// lower case; an entry out of order may not be found.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
    const std::string key = ascii_lower_trimmed(label);
    const auto all = tables::labels();
    const auto it = std::lower_bound(all.begin(), all.end(), key,
                                     [](const tables::Label& l, const std::string& k) { return l.label < k; });
    if (it == all.end() || it->label != key) return std::nullopt;
    return it->name;
}

std::optional<std::string> encode(std::string_view encoding, std::string_view text) {
    return run_encoder(encoding, text, false);
}

std::optional<std::string> encode_form(std::string_view encoding, std::string_view text) {
    return run_encoder(encoding, text, true);
}

std::optional<std::string> decode(std::string_view encoding, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Malformed bytes do not fail the call; they appear as U+FFFD in the text.
    if (!decode_each(encoding, bytes, [&](char32_t c, size_t, size_t) { utf8::append(out, c); })) return std::nullopt;
    return out;
}

// `begin` and `end` have one entry per byte of `text`, not per character. The GBK byte 0x80
// becomes the three bytes of the euro sign, with begin 0, 0, 0 and end 1, 1, 1.
std::optional<Decoded> decode_mapped(std::string_view encoding, std::string_view bytes) {
    Decoded d;
    d.text.reserve(bytes.size());
    const bool known = decode_each(encoding, bytes, [&](char32_t c, size_t begin, size_t end) {
        utf8::append(d.text, c);
        // Resizing to the new text length fills only the bytes just appended, so this has to
        // follow the append.
        d.begin.resize(d.text.size(), static_cast<uint32_t>(begin));
        d.end.resize(d.text.size(), static_cast<uint32_t>(end));
    });
    if (!known) return std::nullopt;
    return d;
}

}  // namespace mendrel::charsets
