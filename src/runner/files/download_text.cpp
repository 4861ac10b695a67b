#include "runner/files/download_text.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace mendrel::runner {

namespace {

bool is_pdf_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The PDF text reader; not in this build yet, so a PDF has no text.
std::optional<std::string> pdf_text(std::string_view, size_t) { return std::nullopt; }

}  // namespace

bool looks_like_pdf(std::string_view name, std::string_view bytes) {
    std::string_view rest = bytes;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    size_t spaces = 0;
    while (spaces < rest.size() && spaces <= 16 && is_pdf_space(rest[spaces])) ++spaces;
    if (spaces <= 16 && rest.substr(spaces).starts_with("%PDF-")) return true;
    if (name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".pdf")
        return bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos;
    return false;
}

std::optional<std::string> download_text(std::string_view name, std::string_view bytes, const Secrets& secrets) {
    if (bytes.size() > kDownloadTextFileLimit) return std::nullopt;
    if (looks_like_pdf(name, bytes)) {
        auto text = pdf_text(bytes, kDownloadTextLimit);
        if (!text) return std::nullopt;
        return redact_text(secrets, *text);
    }
    if (bytes.find('\0') != std::string_view::npos || !utf8::valid(bytes)) return std::nullopt;
    size_t cut = std::min(bytes.size(), kDownloadTextLimit);
    while (cut > 0 && cut < bytes.size() && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    return redact_text(secrets, bytes.substr(0, cut));
}

}  // namespace mendrel::runner
