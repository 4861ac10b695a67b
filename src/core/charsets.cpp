#include "core/charsets.hpp"

#include <array>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "core/utf8.hpp"

namespace mendrel::charsets {
namespace {

// The standard's name of each encoding and the ICU converter that reads
// it as the standard does where the two differ in name: Shift_JIS is
// Windows-31J, EUC-KR is Windows-949 (the Unified Hangul Code), GBK is
// Windows-936 (0x80 the euro sign).
struct Encoding {
    std::string_view name;
    const char* converter;
};

constexpr std::array<Encoding, 35> kEncodings = {{
    {"IBM866", "IBM866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macintosh"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"GBK", "windows-936"},
    {"gb18030", "gb18030"},
    {"Big5", "windows-950"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},
    {"ISO-8859-1", "ISO-8859-1"},
}};

const char* converter_of(std::string_view encoding) {
    for (const Encoding& e : kEncodings)
        if (e.name == encoding) return e.converter;
    return nullptr;
}

struct CloseConverter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, CloseConverter>;

Converter open(std::string_view encoding) {
    const char* name = converter_of(encoding);
    if (!name) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &status));
    return U_FAILURE(status) ? nullptr : std::move(c);
}

// The names the callers see: every encoding but ISO-8859-1, which the web
// reads as windows-1252.
const std::array<std::string_view, kEncodings.size() - 1> kWebNames = [] {
    std::array<std::string_view, kEncodings.size() - 1> names{};
    for (size_t i = 0; i + 1 < kEncodings.size(); ++i) names[i] = kEncodings[i].name;
    return names;
}();

}  // namespace

std::span<const std::string_view> web_encodings() { return kWebNames; }

std::optional<std::string> encode(std::string_view encoding, std::string_view text) {
    if (!utf8::valid(text)) return std::nullopt;
    Converter c = open(encoding);
    if (!c) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // A character the encoding lacks ends the conversion: no substitute,
    // no best fit.
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFallback(c.get(), false);
    const icu::UnicodeString units = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string out(static_cast<size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(units.length(), ucnv_getMaxCharSize(c.get()))) + 8, '\0');
    const int32_t length = ucnv_fromUChars(c.get(), out.data(), static_cast<int32_t>(out.size()), units.getBuffer(),
                                           units.length(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
}

std::optional<std::string> decode(std::string_view encoding, std::string_view bytes) {
    Converter c = open(encoding);
    if (!c) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::u16string units(bytes.size() * 2 + 8, u'\0');
    const int32_t length = ucnv_toUChars(c.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                         static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    icu::UnicodeString(units.data(), length).toUTF8String(out);
    return out;
}

}  // namespace mendrel::charsets
