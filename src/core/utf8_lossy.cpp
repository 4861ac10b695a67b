#include "core/utf8_lossy.hpp"

#include "core/utf8.hpp"

namespace mendrel::utf8 {
namespace {

size_t invalid_sequence_length(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    else return 1;
    size_t j = i + 1;
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (j < s.size() && at(j) >= lo && at(j) <= hi) {
        ++j;
        for (size_t k = 1; k < need && j < s.size() && (at(j) & 0xC0) == 0x80; ++k) ++j;
    }
    return j - i;
}

}  // namespace

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t start = pos;
        if (utf8::decode(bytes, pos)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            out += "\xEF\xBF\xBD";
            pos = start + invalid_sequence_length(bytes, start);
        }
    }
    return out;
}

std::string utf8_or_latin1(std::string_view bytes) {
    if (valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) append(out, b);
    return out;
}

}  // namespace mendrel::utf8
