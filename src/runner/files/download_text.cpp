/*
 * Turns a downloaded file into redacted text: a PDF goes through the PDF reader, and other bytes
 * must be valid UTF-8.
 */
#include "runner/files/download_text.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "runner/pdf/pdf_text.hpp"

namespace mendrel::runner {

std::optional<std::string> download_text(std::string_view name, std::string_view bytes, const Secrets& secrets) {
    if (bytes.size() > kDownloadTextFileLimit) return std::nullopt;
    if (pdf::looks_like_pdf(name, bytes)) {
        auto text = pdf::pdf_text(bytes, kDownloadTextLimit);
        if (!text) return std::nullopt;
        return redact_text(secrets, *text);
    }
    // NUL is valid UTF-8, so it needs a test of its own.
    if (bytes.find('\0') != std::string_view::npos || !utf8::valid(bytes)) return std::nullopt;
    // A cut that lands on a continuation byte (10xxxxxx) moves back to the start of that
    // character.
    size_t cut = std::min(bytes.size(), kDownloadTextLimit);
    while (cut > 0 && cut < bytes.size() && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    return redact_text(secrets, bytes.substr(0, cut));
}

}  // namespace mendrel::runner
