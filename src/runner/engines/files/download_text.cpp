#include "runner/engines/files/download_text.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "runner/engines/pdf/pdf_text.hpp"

namespace mendrel::runner {

std::optional<std::string> download_text(std::string_view name, std::string_view bytes, const Secrets& secrets) {
    if (bytes.size() > kDownloadTextFileLimit) return std::nullopt;
    // The text is read past its limit as far as masking reads across a cut,
    // so that a secret the limit runs through is masked whole.
    const size_t overlap = mask_overlap(secrets);
    if (pdf::looks_like_pdf(name, bytes)) {
        auto text = pdf::pdf_text(bytes, kDownloadTextLimit + overlap);
        if (!text) return std::nullopt;
        return redact_part(secrets, *text, 0, utf8::floor_boundary(*text, kDownloadTextLimit));
    }
    if (bytes.find('\0') != std::string_view::npos || !utf8::valid(bytes)) return std::nullopt;
    return redact_part(secrets, bytes, 0, utf8::floor_boundary(bytes, kDownloadTextLimit));
}

}  // namespace mendrel::runner
