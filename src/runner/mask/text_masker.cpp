/*
 * Each method passes its arguments to one redaction function and wraps the string it returns as
 * MaskedText, keeping no state between calls.
 */
#include "runner/mask/text_masker.hpp"

#include <string>

namespace mendrel {

MaskedText TextMasker::cut(const Secrets& secrets, std::string_view text, size_t max_bytes) {
    return MaskedText(redact_cut(secrets, text, max_bytes));
}

MaskedText TextMasker::cut_part(const Secrets& secrets, std::string_view text, size_t begin, size_t end,
                                size_t max_bytes) {
    // The whole text goes in with the offsets, not a substring, so a secret crossing either end
    // can still be recognised.
    return MaskedText(redact_cut(secrets, text, begin, end, max_bytes));
}

MaskedText TextMasker::file_name(const Secrets& secrets, std::string_view name) {
    return MaskedText(redact_file_name(secrets, name));
}

MaskedText TextMasker::slug(const Secrets& secrets, std::string_view slug) {
    return MaskedText(redact_slug(secrets, slug));
}

MaskedText TextMasker::of_result(std::string_view text, size_t max_bytes) {
    // The empty Secrets names no value to mask, which leaves only the cut.
    return MaskedText(redact_cut(Secrets(), text, max_bytes));
}

MaskedText TextMasker::whole(const Secrets& secrets, std::string_view text) {
    return MaskedText(redact_text(secrets, text));
}

}  // namespace mendrel
