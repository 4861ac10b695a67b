#include "runner/mask/door_received_bytes.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "core/utf8_lossy.hpp"
#include "core/charsets.hpp"
#include "runner/mask/secrets_forms.hpp"
#include "runner/mask/secrets_table.hpp"

namespace mendrel {
namespace {

// UTF-8 text as UTF-16 bytes in that order.
std::string utf16_bytes(std::string_view text, bool big) {
    return utf16::encode(text, big ? utf16::ByteOrder::big : utf16::ByteOrder::little);
}

// The first `keep` bytes of `all` masked as they stand in all of it.
std::string masked_kept(const Secrets& secrets, std::string_view all, size_t keep) {
    return keep >= all.size() ? redact_text(secrets, all) : redact_part(secrets, all, 0, keep);
}

// Masked bytes read as Latin-1, the masks left as they are (a secret's
// name may be beyond ASCII).
std::string latin1_reading(const Secrets& secrets, std::string_view masked) {
    std::string out;
    out.reserve(masked.size() * 2);
    size_t at = 0;
    while (at < masked.size()) {
        if (masked[at] == '<' && masked.substr(at).starts_with("<secret:")) {
            const size_t close = masked.find('>', at);
            if (close != std::string_view::npos &&
                secrets.values().contains(std::string(masked.substr(at + 8, close - at - 8)))) {
                out.append(masked.substr(at, close + 1 - at));
                at = close + 1;
                continue;
            }
        }
        utf8::append(out, static_cast<unsigned char>(masked[at]));
        ++at;
    }
    return out;
}

}  // namespace

std::string devtools_text_of_bytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        size_t more = 0;
        char32_t code = 0;
        if ((c & 0xE0) == 0xC0) more = 1, code = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) more = 2, code = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) more = 3, code = c & 0x07;
        else continue;
        if (i + more >= bytes.size()) continue;
        bool invalid = false;
        for (size_t k = 0; k < more; ++k) {
            const auto b = static_cast<unsigned char>(bytes[++i]);
            if ((b & 0xC0) != 0x80) invalid = true;
            code = (code << 6) | (b & 0x3F);
        }
        if (invalid || code <= 0x7F || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) continue;
        utf8::append(out, code);
    }
    return out;
}

namespace {

Secrets residues_of(const Secrets& secrets) {
    Secrets::Forms shown;
    for (const auto& [name, value] : secrets.values())
        for (const std::string& bytes : secret_charset_bytes(value)) {
            // Bytes that are UTF-8 reach the run as they are: they are one
            // of the value's own forms already.
            if (utf8::valid(bytes)) continue;
            std::string residue = devtools_text_of_bytes(bytes);
            // A residue of a few characters would mask ordinary text.
            if (residue != value && !secret_is_short(residue)) shown.emplace(name, std::move(residue));
        }
    // One table with the secrets themselves, so that a residue inside a
    // value the text holds whole (the ASCII run of a value beyond it) is
    // masked as part of that value, not apart from it.
    if (shown.empty()) return secrets;
    // Each residue as it stands: the DevTools hand it on as such.
    return Secrets::with_literal_forms(secrets, shown);
}

}  // namespace

Secrets devtools_residues(const Secrets& secrets) {
    if (secrets.masks_nothing()) return secrets;
    const SecretsTable& table = *secrets.data_;
    std::call_once(table.residues_once, [&] {
        Secrets made = residues_of(secrets);
        if (made.data_ != secrets.data_) table.residues = std::move(made.data_);
    });
    if (!table.residues) return secrets;
    Secrets out;
    out.data_ = table.residues;
    return out;
}

std::string received_devtools_text(const Secrets& secrets, const Secrets& residues, std::string_view text) {
    // The residues are more forms of the secrets, in one table with them.
    return redact_text(residues.masks_nothing() ? secrets : residues, text);
}

Utf16Order utf16_order(std::string_view bytes, std::string_view charset) {
    if (bytes.starts_with("\xFF\xFE")) return Utf16Order::little;
    if (bytes.starts_with("\xFE\xFF")) return Utf16Order::big;
    const auto encoding = charsets::encoding_for_label(charset);
    if (encoding == "UTF-16LE") return Utf16Order::little;
    if (encoding == "UTF-16BE") return Utf16Order::big;
    return Utf16Order::none;
}

namespace {

bool http_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view http_trimmed(std::string_view s) {
    while (!s.empty() && http_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && http_space(s.back())) s.remove_suffix(1);
    return s;
}

bool token_text(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7F || std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

// A quoted string from `at` (its opening quote): its value, backslash
// escapes taken off; `at` ends past its closing quote, or at the end.
std::string quoted_string(std::string_view s, size_t& at) {
    std::string value;
    ++at;
    while (at < s.size()) {
        const char c = s[at++];
        if (c == '"') break;
        if (c == '\\') {
            if (at >= s.size()) {
                value += '\\';
                break;
            }
            value += s[at++];
            continue;
        }
        value += c;
    }
    return value;
}

struct MimeType {
    std::string essence;
    std::optional<std::string> charset;
};

// A MIME type parsed as the MIME Sniffing standard parses one: none for one
// it fails to read. Only its essence and charset are kept.
std::optional<MimeType> parse_mime_type(std::string_view input) {
    const std::string_view s = http_trimmed(input);
    const size_t slash = s.find('/');
    if (slash == std::string_view::npos || !token_text(s.substr(0, slash))) return std::nullopt;
    size_t at = slash + 1;
    const size_t semicolon = std::min(s.find(';', at), s.size());
    const std::string_view subtype = http_trimmed(s.substr(at, semicolon - at));
    if (!token_text(subtype)) return std::nullopt;
    MimeType type{ascii_lower(s.substr(0, slash)) + "/" + ascii_lower(subtype), std::nullopt};
    at = semicolon;
    while (at < s.size()) {
        ++at;  // the ";"
        while (at < s.size() && http_space(s[at])) ++at;
        size_t end = at;
        while (end < s.size() && s[end] != ';' && s[end] != '=') ++end;
        const std::string name = ascii_lower(s.substr(at, end - at));
        at = end;
        if (at < s.size() && s[at] == ';') continue;
        if (at < s.size()) ++at;  // the "="
        std::string value;
        if (at < s.size() && s[at] == '"') {
            value = quoted_string(s, at);
            while (at < s.size() && s[at] != ';') ++at;
        } else {
            end = std::min(s.find(';', at), s.size());
            value = std::string(http_trimmed(s.substr(at, end - at)));
            at = end;
            if (value.empty()) continue;
        }
        if (name == "charset" && !type.charset && token_text(name)) type.charset = value;
    }
    return type;
}

// A header's value split at its commas, as fetch splits the values of a
// header sent more than once: a comma inside a quoted string splits none.
std::vector<std::string> split_header_values(std::string_view value) {
    std::vector<std::string> out;
    std::string current;
    size_t at = 0;
    while (at < value.size()) {
        const char c = value[at];
        if (c == '"') {
            const size_t start = at;
            quoted_string(value, at);
            current.append(value.substr(start, at - start));
            continue;
        }
        ++at;
        if (c == ',') {
            out.emplace_back(http_trimmed(current));
            current.clear();
            continue;
        }
        current += c;
    }
    out.emplace_back(http_trimmed(current));
    return out;
}

}  // namespace

std::string content_type_charset(std::string_view content_type) {
    // Fetch's "extract a MIME type": the last type read that is not */*,
    // with the charset an earlier value of the same essence named when it
    // names none.
    std::optional<std::string> charset;
    std::string essence;
    bool found = false;
    for (const std::string& value : split_header_values(content_type)) {
        std::optional<MimeType> type = parse_mime_type(value);
        if (!type || type->essence == "*/*") continue;
        found = true;
        if (type->essence != essence) {
            charset = type->charset;
            essence = type->essence;
        } else if (type->charset) {
            charset = type->charset;
        }
    }
    return found && charset ? *charset : std::string();
}

namespace {

// The encoding the browser reads the bytes in: a byte-order mark's, else
// the one the label names.
std::optional<std::string_view> bytes_encoding(std::string_view bytes, std::string_view charset) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return "UTF-8";
    if (bytes.starts_with("\xFF\xFE")) return "UTF-16LE";
    if (bytes.starts_with("\xFE\xFF")) return "UTF-16BE";
    if (charset.empty()) return std::nullopt;
    return charsets::encoding_for_label(charset);
}

// The bytes read in their encoding, and every secret the text that makes
// holds masked back in the bytes it came from (the mask in the bytes'
// own charset, UTF-16 or ASCII): what a reader of the text would find,
// whatever bytes the server spelled it with (ISO-2022-JP's every set, a
// byte-order mark). Only spans that start before `keep` are written;
// `keep` moves with them. Every other byte stays as it was.
std::string masked_in_encoding(const Secrets& secrets, std::string_view bytes, std::string_view encoding,
                               size_t& keep) {
    const std::optional<charsets::Decoded> decoded = charsets::decode_mapped(encoding, bytes);
    if (!decoded) return std::string(bytes);
    const std::vector<SecretSpan> spans = secret_spans(secrets, decoded->text);
    if (spans.empty()) return std::string(bytes);
    const bool utf16 = encoding == "UTF-16LE" || encoding == "UTF-16BE";
    std::string out;
    out.reserve(bytes.size() + 64);
    size_t copied = 0;
    size_t new_keep = keep;
    bool keep_moved = false;
    for (const SecretSpan& span : spans) {
        // With the bytes either side that decode to nothing (the switches
        // of ISO-2022-JP's sets), which spell the value as much as its
        // characters do.
        const size_t begin = span.begin > 0 ? decoded->end[span.begin - 1] : 0;
        const size_t end = std::max<size_t>(
            span.end < decoded->text.size() ? decoded->begin[span.end] : bytes.size(), begin);
        if (begin >= keep) break;
        if (end <= copied) continue;  // inside what a span before wrote
        const size_t from = std::max(begin, copied);
        out.append(bytes.substr(copied, from - copied));
        out += utf16 ? utf16_bytes(span.masks, encoding == "UTF-16BE") : span.masks;
        copied = end;
        if (end >= keep) {
            new_keep = out.size();
            keep_moved = true;
        }
    }
    if (!keep_moved) new_keep = out.size() + (keep - copied);
    out.append(bytes.substr(copied));
    keep = new_keep;
    return out;
}

}  // namespace

std::string received_text(const Secrets& secrets, std::string_view bytes, const BytesSource& source) {
    const size_t keep = std::min(source.keep, bytes.size());
    const std::string_view kept = bytes.substr(0, keep);
    const bool latin1 = source.reading == BytesReading::utf8_or_latin1 && !utf8::valid(kept);
    if (secrets.masks_nothing()) return latin1 ? utf8::utf8_or_latin1(kept) : utf8::lossy(kept);

    std::string_view all = bytes;
    size_t all_keep = keep;
    std::string rewritten;
    if (const auto encoding = bytes_encoding(bytes, source.charset);
        encoding && *encoding != "UTF-8" && *encoding != "replacement") {
        rewritten = masked_in_encoding(secrets, bytes, *encoding, all_keep);
        all = rewritten;
    }

    // The bytes as they stand: UTF-8, the single-byte charsets and every
    // escape of them.
    const std::string masked = masked_kept(secrets, all, all_keep);
    if (!latin1) return utf8::lossy(masked);
    // A reading that gives bytes other characters may join what masking
    // found in neither charset alone (a Latin-1 byte beside an escape of a
    // character beyond it): the text it makes is masked too.
    return redact_text(secrets, latin1_reading(secrets, masked));
}

}  // namespace mendrel
