#pragma once
// The legacy charsets a browser reads, through ICU's converters: a server,
// a page or a form may hold a text in any of them, so whatever looks for a
// text in bytes from outside must know its bytes in each.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mendrel::charsets {

// The encodings of the web's encoding standard, by their standard names,
// that hold a text in bytes of their own and that ICU converts: every
// single-byte one, the Chinese, Japanese and Korean ones. Left out: UTF-8
// (a text's own bytes), UTF-16 (read apart, where a label or a byte-order
// mark says so), ISO-8859-16 (ICU's data lacks it), "replacement" (it
// decodes to U+FFFD only) and x-user-defined (it maps bytes to private-use
// characters only).
std::span<const std::string_view> web_encodings();

// The UTF-8 `text` in the encoding, as its encoder writes it; none when some
// character does not fit, the text is not UTF-8 or the encoding is unknown.
// "ISO-8859-1" is Latin-1 itself (each character below U+0100 its byte),
// which the web reads as windows-1252.
std::optional<std::string> encode(std::string_view encoding, std::string_view text);

// The bytes in the encoding as UTF-8, each byte sequence the encoding does
// not map as U+FFFD; none for an unknown encoding.
std::optional<std::string> decode(std::string_view encoding, std::string_view bytes);

}  // namespace mendrel::charsets
