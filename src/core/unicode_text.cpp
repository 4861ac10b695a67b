#include "core/unicode_text.hpp"

#include <memory>

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include "core/unicode_class.hpp"
#include "core/utf8.hpp"

namespace mendrel::unicode {

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            // ASCII's white space: tab to carriage return, and the blank.
            ++pos;
            if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
                pending_space = !out.empty();
                continue;
            }
        } else if (auto c = utf8::decode(text, pos); !c) {
            pos = start + 1;
        } else if (is_white_space(*c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string to_lower(std::string_view text) {
    if (text.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                               static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<size_t>(n));
        return out;
    }
    return std::string(text);
}

std::optional<std::string> uts46_to_ascii(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::IDNA* idna = icu::IDNA::createUTS46Instance(UIDNA_NONTRANSITIONAL_TO_ASCII, status);
    if (!idna) return std::nullopt;
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    icu::IDNAInfo info;
    status = U_ZERO_ERROR;
    idna->nameToASCII_UTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())), sink, info, status);
    if (U_FAILURE(status) || info.hasErrors() || out.empty()) return std::nullopt;
    return out;
}

}  // namespace mendrel::unicode
