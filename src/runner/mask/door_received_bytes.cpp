#include "runner/mask/door_received_bytes.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/text.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "core/utf8_lossy.hpp"
#include "runner/mask/secrets_forms.hpp"

namespace mendrel {
namespace {

bool same_ascii_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string_view blank_trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// UTF-16 bytes in that order as UTF-8, and back.
std::string utf16_text(std::string_view bytes, bool big) {
    return utf16::decode_lossy(bytes, big ? utf16::ByteOrder::big : utf16::ByteOrder::little);
}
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

Secrets devtools_residues(const Secrets& secrets) {
    Secrets::Forms shown;
    for (const auto& [name, value] : secrets.values())
        for (const std::string& bytes : secret_charset_bytes(value)) {
            std::string residue = devtools_text_of_bytes(bytes);
            // A residue of a few characters would mask ordinary text.
            if (residue != value && !secret_is_short(residue)) shown.emplace(name, std::move(residue));
        }
    // One table with the secrets themselves, so that a residue inside a
    // value the text holds whole (the ASCII run of a value beyond it) is
    // masked as part of that value, not apart from it.
    if (shown.empty()) return secrets;
    return Secrets(secrets.values(), shown);
}

std::string received_devtools_text(const Secrets& secrets, const Secrets& residues, std::string_view text) {
    // The residues are more forms of the secrets, in one table with them.
    return redact_text(residues.masks_nothing() ? secrets : residues, text);
}

Utf16Order utf16_order(std::string_view bytes, std::string_view charset) {
    if (bytes.starts_with("\xFF\xFE")) return Utf16Order::little;
    if (bytes.starts_with("\xFE\xFF")) return Utf16Order::big;
    const std::string_view name = blank_trimmed(charset);
    static constexpr std::array<std::string_view, 7> little = {"utf-16", "utf-16le", "unicode", "ucs-2",
                                                              "csunicode", "iso-10646-ucs-2", "unicodefeff"};
    static constexpr std::array<std::string_view, 2> big = {"utf-16be", "unicodefffe"};
    for (std::string_view l : little)
        if (same_ascii_text(name, l)) return Utf16Order::little;
    for (std::string_view b : big)
        if (same_ascii_text(name, b)) return Utf16Order::big;
    return Utf16Order::none;
}

std::string_view content_type_charset(std::string_view content_type) {
    size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        const size_t next = content_type.find(';', at + 1);
        std::string_view param = blank_trimmed(content_type.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
        const size_t eq = param.find('=');
        if (eq != std::string_view::npos && same_ascii_text(blank_trimmed(param.substr(0, eq)), "charset")) {
            std::string_view value = blank_trimmed(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return value;
        }
        at = next;
    }
    return {};
}

std::string received_text(const Secrets& secrets, std::string_view bytes, const BytesSource& source) {
    const size_t keep = std::min(source.keep, bytes.size());
    const std::string_view kept = bytes.substr(0, keep);
    const bool latin1 = source.reading == BytesReading::utf8_or_latin1 && !utf8::valid(kept);
    if (secrets.masks_nothing()) return latin1 ? utf8::utf8_or_latin1(kept) : utf8::lossy(kept);

    std::string_view all = bytes;
    size_t all_keep = keep;
    std::string rewritten;
    if (const Utf16Order order = utf16_order(bytes, source.charset); order != Utf16Order::none) {
        // Masked in the text the code units make, which is then written
        // back as UTF-16 in place of the bytes it came from: the masks
        // stand in the bytes as UTF-16 text, and a reading of them as
        // bytes shows them as such.
        const bool big = order == Utf16Order::big;
        const size_t whole_units = keep & ~size_t{1};
        const std::string text = utf16_text(bytes.substr(0, bytes.size() & ~size_t{1}), big);
        const std::string kept_text = utf16_text(bytes.substr(0, whole_units), big);
        // Where the cut splits a surrogate pair the kept text ends in
        // U+FFFD for it; the rest is the same as in the whole text.
        size_t same = static_cast<size_t>(
            std::mismatch(kept_text.begin(), kept_text.end(), text.begin(), text.end()).first - kept_text.begin());
        same = utf8::floor_boundary(text, same);
        std::string masked = same >= text.size() ? redact_text(secrets, text) : redact_part(secrets, text, 0, same);
        if (same < kept_text.size()) {
            size_t next = same;
            if (!utf8::decode(text, next)) next = same + 1;
            if (redact_part(secrets, text, 0, next) != masked) masked += kept_text.substr(same);
        }
        rewritten = utf16_bytes(masked, big);
        rewritten.append(bytes.substr(whole_units, keep - whole_units));
        all_keep = rewritten.size();
        rewritten.append(bytes.substr(keep));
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
