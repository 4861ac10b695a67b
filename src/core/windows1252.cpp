#include "core/windows1252.hpp"

#include <array>

#include "core/charsets.hpp"
#include "core/utf8.hpp"

namespace mendrel::windows1252 {
namespace {

// The characters of 0x80 to 0x9F as ICU's converter reads them, which leaves
// the five unassigned bytes their own number, as the web's decoder does;
// read once.
const std::array<char32_t, 32>& high() {
    static const std::array<char32_t, 32> table = [] {
        std::array<char32_t, 32> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            const std::string byte(1, static_cast<char>(0x80 + i));
            const std::optional<std::string> text = charsets::decode("windows-1252", byte);
            size_t pos = 0;
            const std::optional<char32_t> c = text ? utf8::decode(*text, pos) : std::nullopt;
            t[i] = c && *c != 0xFFFD ? *c : static_cast<char32_t>(0x80 + i);
        }
        return t;
    }();
    return table;
}

}  // namespace

char32_t decode(unsigned char byte) { return byte >= 0x80 && byte <= 0x9F ? high()[byte - 0x80] : char32_t{byte}; }

bool assigns(unsigned char byte) { return byte < 0x80 || byte > 0x9F || high()[byte - 0x80] != byte; }

std::optional<unsigned char> encode(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    const auto& t = high();
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == c) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

}  // namespace mendrel::windows1252
