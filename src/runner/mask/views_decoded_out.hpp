#pragma once
// What the decoders of the decoded views (views_decoded.cpp) share, each
// family of them in a file of its own beside it: the view one decoder
// writes from another (Out), the loop that reads a view through one
// family's escapes (decode_with), and each family's reader of one escape.
// views_decoded_percent.cpp reads percent-encoding and quoted-printable,
// views_decoded_js.cpp JavaScript and CSS escapes and every family at once,
// views_decoded_html.cpp HTML references, and views_decoded_normal.cpp the
// Latin-1 bytes, the white space and the normal forms of a view.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "runner/mask/spelling_bytes.hpp"
#include "runner/mask/views_decoded_view.hpp"

namespace mendrel::decoders {

// The buffers of the views a part of the text dropped, kept for the next
// views it makes: a view of a piece holds nine bytes per byte of it, and
// each piece makes and drops dozens of views, most of them as soon as they
// are made (a decoder that found nothing new). Kept while a part is read,
// by the thread that reads it, sixteen at most: a long place's piece holds
// a dozen readings at once, and buffers dropped past those kept go back to
// the system, whose pages the next piece's views then fault in afresh
// (that cost more than their decoding). No more is held than the views of
// one piece held at once. A part may keep them in a set it is lent (Kept),
// which the next part to start takes over, so that its views, too, are
// written into pages already in.
class Spares {
public:
    using Kept = std::vector<DecodedView>;

    Spares() : Spares(own_) {}
    explicit Spares(Kept& kept) : kept_(kept), outer_(current_) { current_ = this; }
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
    static constexpr size_t kMostKept = 16;
    static inline thread_local Spares* current_ = nullptr;
    Kept own_;
    Kept& kept_;
    Spares* outer_;
};

// A view being written from another one. The bytes passed as they are
// are held as one stretch of the input while each follows the one before
// (a decoder passes the bytes between its escapes, and each lead that
// starts none, one call at a time), and written at once: the view is read
// through view(), which writes what is held first. The view's buffers are
// sized ahead of what is written (its positions left unfilled) and cut to
// it when it is read: most escapes write a byte or two, and a push onto
// each of three buffers per byte cost the views more than their decoding.
class Out {
public:
    explicit Out(const DecodedView& in) : view_(Spares::take(in.text.size())), in_(in) {}
    Out(Out&&) = default;
    ~Out() { Spares::give(std::move(view_)); }

    // Byte `k` of the input as it is.
    void pass(size_t k) { pass(k, k + 1); }
    void pass(size_t begin, size_t end) {
        if (end <= begin) return;
        if (held_end_ == begin && held_end_ > held_begin_) {
            held_end_ = end;
            return;
        }
        write_held();
        held_begin_ = begin;
        held_end_ = end;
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
        write_held();
        const uint32_t from = in_.from[begin], to = in_.to[end - 1];
        const size_t n = bytes.size();
        room(n);
        char* text = view_.text.data() + size_;
        uint32_t* froms = view_.from.data() + size_;
        uint32_t* tos = view_.to.data() + size_;
        for (size_t i = 0; i < n; ++i) {
            text[i] = bytes[i];
            froms[i] = from;
            tos[i] = to;
        }
        size_ += n;
    }
    // One byte, as most escapes make (no string of its own for it).
    void put_byte(char b, size_t begin, size_t end) { put(std::string_view(&b, 1), begin, end); }
    void put_char(char32_t c, size_t begin, size_t end) {
        char bytes[4];
        put(std::string_view(bytes, spelling::encode_utf8(c, bytes)), begin, end);
    }

    // The view written so far, its buffers cut to it. (It may be changed
    // and moved from there; what is written after that goes on from it as
    // it then stands.)
    DecodedView& view() {
        write_held();
        if (sized_) {
            view_.text.resize(size_);
            view_.from.resize(size_);
            view_.to.resize(size_);
            sized_ = false;
        }
        return view_;
    }
    bool changed = false;

private:
    // Room for `n` more bytes past those written.
    void room(size_t n) {
        if (!sized_) {
            size_ = view_.text.size();
            capacity_ = size_;
            sized_ = true;
        }
        if (size_ + n > capacity_) grow(size_ + n);
    }
    [[gnu::noinline]] void grow(size_t least) {
        capacity_ = std::max({least, in_.text.size(), 2 * capacity_});
        view_.text.resize(capacity_);
        view_.from.resize(capacity_);
        view_.to.resize(capacity_);
    }
    void write_held() {
        if (held_end_ <= held_begin_) return;
        const size_t begin = held_begin_, n = held_end_ - held_begin_;
        held_begin_ = held_end_ = 0;
        room(n);
        char* text = view_.text.data() + size_;
        uint32_t* froms = view_.from.data() + size_;
        uint32_t* tos = view_.to.data() + size_;
        if (n <= 8) {
            // The stretch between two escapes of a dense text: a few bytes,
            // cheaper copied here than through memcpy.
            for (size_t i = 0; i < n; ++i) {
                text[i] = in_.text[begin + i];
                froms[i] = in_.from[begin + i];
                tos[i] = in_.to[begin + i];
            }
        } else {
            std::memcpy(text, in_.text.data() + begin, n);
            std::memcpy(froms, in_.from.data() + begin, n * sizeof(uint32_t));
            std::memcpy(tos, in_.to.data() + begin, n * sizeof(uint32_t));
        }
        size_ += n;
    }

    DecodedView view_;
    const DecodedView& in_;
    size_t held_begin_ = 0, held_end_ = 0;  // the input's bytes passed and not written yet
    // While `sized_`, the view's buffers hold `capacity_` bytes, the first
    // `size_` of them written.
    bool sized_ = false;
    size_t size_ = 0, capacity_ = 0;
};

// utf8::decode, inline: the views read every character of every view they
// make, most of them two or three bytes long.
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
    if ((b0 & 0xF0) == 0xE0 && pos + 2 < t.size()) {
        const auto b1 = static_cast<unsigned char>(t[pos + 1]), b2 = static_cast<unsigned char>(t[pos + 2]);
        if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return std::nullopt;
        const auto c = static_cast<char32_t>((b0 & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu));
        if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        pos += 3;
        return c;
    }
    return utf8::decode(t, pos);
}

// Bytes a decoder made that are not UTF-8 were most likely Latin-1 (a
// percent-encoded or quoted-printable Latin-1 text, escape() below U+0100):
// each such byte becomes the character of that number, from the same bytes.
void latin1_where_not_utf8(DecodedView& view);

// Each family's escape at `k` (where its lead byte stands), written out:
// the bytes it takes, or 0 where none starts there (the byte then stands
// for itself).

// A UTF-16 unit in four hex digits after `lead` and "u" at `k` (with
// `upper`, "U" too), a high half with its low half after it as one
// character: written out, and the bytes it took; 0 when there is none.
size_t utf16_escape(std::string_view t, size_t k, Out& out, char lead, bool upper);

// Percent-encoding in any encode set ("%XX", escape()'s "%uXXXX"), with
// `plus` a "+" as a space as forms write it.
size_t percent_escape(std::string_view t, size_t k, Out& out, bool plus);

// JSON and JavaScript string escapes: \" \' \\ \/ \b \f \n \r \t \v,
// \uXXXX (a surrogate pair as one character), \u{X…}, \xXX, octal \0 to
// \377, a line continuation, and a backslash before any other character.
size_t js_escape(std::string_view t, size_t k, Out& out);

// HTML character references: numeric ones in decimal or hexadecimal, with
// or without ";", with any number of zeros; named ones of the standard's
// table, the legacy names also without ";".
size_t html_escape(std::string_view t, size_t k, Out& out);

// CSS escapes: a backslash and one to six hexadecimal digits (with one white
// space after them taken too), or a backslash before any other character.
// With `js_too`, the JavaScript escapes CSS does not spell are read as well
// (a text escaped half one way, half the other).
size_t css_escape(std::string_view t, size_t k, Out& out, bool js_too);

// Whether the "=" at `k` ends a name that starts a word ("v=" in "x&v=cafe"):
// such an "=" is most likely no escape, whatever follows it. An "=" after
// a name that follows another "=" is not ("caf=C3=A9"). Each byte is looked
// at by the one "=" after it, so all the "=" of a text cost one pass.
bool ends_name(std::string_view t, size_t k);

// Quoted-printable ("=XX", soft line breaks) and MIME Q words
// ("=?UTF-8?Q?p=C3=A9_x?="; white space between two words is dropped, as
// a decoder joins them). With `names`, an "=XX" right after a name that
// starts a word stays text: "v=caf=C3=A9" is "v=" and then a value.
size_t qp_escape(std::string_view t, size_t k, Out& out, bool names);

// Every family at once, each escape read where its lead stands: a value
// whose characters are escaped each its own way, side by side, is one
// reading, however many families it mixes. With `css`, a backslash is
// read as CSS (with the JavaScript escapes CSS does not spell), else as
// JavaScript.
size_t mixed_escape(std::string_view t, size_t k, Out& out, bool css);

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
    if (latin1_fix && out.changed) latin1_where_not_utf8(out.view());
    return out;
}

// The white space of a view as the page-text readers collapse it: each run
// one space.
Out collapse_space(const DecodedView& in);

// Whether collapsing could change the text: it holds white space other
// than single spaces, or bytes beyond ASCII (which may be white space).
bool may_collapse(std::string_view t);

// The runs [begin, end) of white space that collapse_space() changes (each
// run but a single space), in order. Each run collapses alone: the view
// collapsed is its bytes with each of these runs one space.
void collapse_runs(std::string_view t, std::vector<std::pair<size_t, size_t>>& out);

// The stretches [begin, end) of the text that NFC or NFKC could change:
// around each character that does not stay as it is, from the ASCII byte
// before it to the one after it (none when every character stays). An
// ASCII byte starts a stretch of its own in the normaliser's reading (no
// character joins one before it), so the normal form of the text is that
// of each of these stretches, the bytes between them as they are. Two that
// lie close together are one.
using Stretches = std::vector<std::pair<size_t, size_t>>;
void normal_stretches(std::string_view t, Stretches& out);

// The view in a normal form, its stretches that may change (normal_stretches)
// normalised, the rest passed as it is.
Out normal_form(const DecodedView& in, unicode::NormalForm form, const Stretches& stretches);

}  // namespace mendrel::decoders
