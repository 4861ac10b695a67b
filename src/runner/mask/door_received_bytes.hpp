#pragma once
// The one door through which bytes a run receives from outside become
// text: an answer's body and header values, whatever a run reads that is
// not text yet. A server writes a secret in the charset it likes, and a
// reading that replaces or reinterprets bytes (invalid UTF-8 as U+FFFD, a
// byte as its Latin-1 character) turns that form into one masking no
// longer knows. So the bytes are masked as they stand, in every charset a
// secret can take in them, and only then read as text; the reading keeps
// every mask as it is.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "runner/mask/secrets.hpp"

namespace mendrel {

// How the bytes are read once masked.
enum class BytesReading {
    // As UTF-8, each invalid sequence one U+FFFD (an answer's body).
    lossy_utf8,
    // As UTF-8 when the bytes are UTF-8, else each byte the Latin-1
    // character of its number (a header value, as the browser reads it).
    utf8_or_latin1,
};

// Where the bytes are UTF-16: a byte-order mark says so, or else the
// charset the sender named ("utf-16", "utf-16le", "utf-16be", any case).
enum class Utf16Order { none, little, big };
Utf16Order utf16_order(std::string_view bytes, std::string_view charset);

// The charset a response's Content-Type names, as fetch extracts its MIME
// type: the values of every Content-Type header it sent, joined by ", ",
// split at the commas outside quotes, each read as a MIME type; the last
// one read that is not "*/*" is the type, and its charset the one it
// names, or the one an earlier value of the same type named. Empty when
// it names none.
std::string content_type_charset(std::string_view content_type);

struct BytesSource {
    BytesReading reading = BytesReading::lossy_utf8;
    // The charset the sender named (a label of the Encoding Standard); may
    // be empty.
    std::string_view charset;
    // What is kept: the text of the first `keep` bytes, masked as they
    // stand in all the bytes given (give mask_overlap() bytes past `keep`
    // so that a secret the cut runs through is masked whole on the kept
    // side). A character the cut splits ends as U+FFFD, unless a mask
    // covers it.
    size_t keep = std::numeric_limits<size_t>::max();
};

// The bytes as text, every form of every secret in them masked: in the
// text the bytes make in the encoding a byte-order mark or the charset
// names, as the browser's decoder reads them (UTF-16, ISO-2022-JP with any
// of its sets, every legacy charset), each find masked back in the bytes
// it came from; then as the bytes stand (UTF-8, and the secret's bytes in
// Latin-1 and in every legacy charset of the web, with every escape of
// them, whatever charset the sender named); and once more in the text the
// reading makes where the reading changed the bytes. A text that holds no
// secret comes out as it does with no secrets at all.
std::string received_text(const Secrets& secrets, std::string_view bytes, const BytesSource& source = {});

// What the browser's DevTools make of bytes it kept as they came (a
// cookie's value) when they are not UTF-8: an invalid sequence is left out
// with as many bytes after its first as that byte announces, so the bytes
// themselves never reach the run. Each byte that leads a sequence and
// those it takes go; a byte that leads none goes alone.
std::string devtools_text_of_bytes(std::string_view bytes);

// For each secret beyond ASCII, what the DevTools make of its bytes in each
// charset that holds it (secret_charset_bytes), under the secret's name:
// the one form in which such a value, kept by the browser as a server sent
// it, reaches the run: the secrets with those more forms, in one table
// (the secrets themselves where there are none). Made once per table, on
// the first call, and shared by the table's copies: a run makes it with its
// table, off the runtime threads.
Secrets devtools_residues(const Secrets& secrets);

// A text the DevTools made of bytes the browser kept as they came (a
// cookie's name and value), masked with every form of every secret and
// the residues (`residues` of devtools_residues(secrets)).
std::string received_devtools_text(const Secrets& secrets, const Secrets& residues, std::string_view text);

}  // namespace mendrel
