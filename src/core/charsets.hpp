#pragma once
// The encodings a browser reads and writes, as the Encoding Standard
// defines them: its indexes (printed into tables at build time from its
// data files, charsets_tables.hpp) and its algorithms. A server, a page or
// a form may hold a text in any of them, so whatever looks for a text in
// bytes from outside must know the very bytes the browser's encoders write
// (other converters differ: Shift_JIS's U+00A5, KOI8-U, gb18030's
// compatibility forms, Big5's kana), and read bytes as its decoders do.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel::charsets {

// The encodings whose encoder writes bytes of their own, by their standard
// names: every single-byte one, the Chinese, Japanese and Korean ones and
// x-user-defined. Left out: UTF-8 (a text's own bytes), UTF-16 (no
// encoder: a form in it sends UTF-8) and "replacement" (it decodes to one
// U+FFFD and has no encoder).
std::span<const std::string_view> web_encodings();

// The encoding a label names, as the standard's "get an encoding" finds it
// (ASCII white space around it trimmed, any case); none for an unknown
// label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The UTF-8 `text` in the encoding, as its encoder writes it; none when some
// character does not fit, the text is not UTF-8 or the encoding has no
// encoder of its own. "ISO-8859-1" is Latin-1 itself (each character below
// U+0100 its byte), which the web reads as windows-1252.
std::optional<std::string> encode(std::string_view encoding, std::string_view text);

// The text as a form in that encoding sends it (the standard's encode with
// its "html" error mode): each character the encoding lacks as "&#N;", N its
// code point in decimal. UTF-16 and "replacement" send UTF-8. None when the
// text is not UTF-8 or the encoding is unknown.
std::optional<std::string> encode_form(std::string_view encoding, std::string_view text);

// The bytes in the encoding as UTF-8, as its decoder reads them (each error
// one U+FFFD; for "replacement", one U+FFFD for any bytes); none for an
// unknown encoding. No byte-order mark is looked for.
std::optional<std::string> decode(std::string_view encoding, std::string_view bytes);

// The same, with where each byte of the text came from: the character that
// holds text byte i was read from bytes [begin[i], end[i]).
struct Decoded {
    std::string text;
    std::vector<uint32_t> begin, end;
};
std::optional<Decoded> decode_mapped(std::string_view encoding, std::string_view bytes);

}  // namespace mendrel::charsets
