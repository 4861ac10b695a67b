#include "core/base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

namespace mendrel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

Base64Result refuse(std::string_view text, Base64Error::Kind kind, size_t position,
                    std::optional<size_t> symbol_position = std::nullopt) {
    size_t at = symbol_position.value_or(position);
    unsigned char symbol = at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
    return {{}, Base64Error{kind, position, at, symbol}};
}

}  // namespace

std::string Base64Error::text() const {
    switch (kind) {
        case Kind::InvalidLength: return fmt::format("invalid length at {}", position);
        case Kind::InvalidSymbol: return fmt::format("invalid symbol at {}", position);
        case Kind::InvalidPadding: return fmt::format("invalid padding length at {}", position);
        case Kind::TrailingBits: return fmt::format("non-zero trailing bits at {}", position);
    }
    return {};
}

std::string Base64Error::offset_text() const {
    switch (kind) {
        case Kind::InvalidSymbol: return fmt::format("Invalid symbol {}, offset {}.", symbol, symbol_position);
        case Kind::TrailingBits: return fmt::format("Invalid last symbol {}, offset {}.", symbol, symbol_position);
        case Kind::InvalidLength:
        case Kind::InvalidPadding: return "Invalid padding";
    }
    return {};
}

Base64Result decode_base64(std::string_view text) {
    // Data symbols first, then at most the padding.
    size_t data = 0;
    while (data < text.size() && kTable[static_cast<unsigned char>(text[data])] >= 0) ++data;
    size_t end = data;
    while (end < text.size() && text[end] == '=') ++end;
    // Something after "=": either the "=" run stands in the middle or the
    // symbol is outside the alphabet.
    if (end < text.size()) return refuse(text, Base64Error::Kind::InvalidSymbol, end, end > data ? data : end);
    const size_t pads = end - data;
    const size_t rest = data % 4;
    // One symbol alone carries no whole byte.
    if (rest == 1) return refuse(text, Base64Error::Kind::InvalidLength, text.size());
    const size_t wanted_pads = rest == 0 ? 0 : 4 - rest;
    if (pads != wanted_pads) return refuse(text, Base64Error::Kind::InvalidPadding, data);

    Base64Result out;
    out.bytes.reserve(data / 4 * 3 + 2);
    uint32_t acc = 0;
    for (size_t i = 0; i < data; ++i) {
        acc = (acc << 6) | static_cast<uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
        if (i % 4 == 3) {
            out.bytes.push_back(static_cast<char>(acc >> 16));
            out.bytes.push_back(static_cast<char>(acc >> 8));
            out.bytes.push_back(static_cast<char>(acc));
            acc = 0;
        }
    }
    if (rest == 2) {
        if (acc & 0x0F) return refuse(text, Base64Error::Kind::TrailingBits, data - 1);
        out.bytes.push_back(static_cast<char>(acc >> 4));
    } else if (rest == 3) {
        if (acc & 0x03) return refuse(text, Base64Error::Kind::TrailingBits, data - 1);
        out.bytes.push_back(static_cast<char>(acc >> 10));
        out.bytes.push_back(static_cast<char>(acc >> 2));
    }
    return out;
}

Base64Result decode_base64_spaced(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') compact += c;
    return decode_base64(compact);
}

namespace {

#if defined(__x86_64__)
// 24 bytes to 32 symbols per step with 256-bit registers, while at least
// 28 bytes are left (each half loads 16 bytes and uses the first 12). The
// count of bytes done.
__attribute__((target("avx2"))) size_t encode_base64_avx2(const uint8_t* in, size_t size, char* out) {
    // Each three bytes b0 b1 b2 to the four bytes b1 b0 b2 b1, whose two
    // 16-bit halves hold the four 6-bit values in the right places after the
    // shifts by multiplication below.
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // The offset from a 6-bit value to its symbol, by range: A-Z, a-z,
    // 0-9, '+', '/'.
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    size_t i = 0;
    for (; i + 28 <= size; i += 24, out += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
        const __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
        const __m256i a = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                             _mm256_set1_epi32(0x04000040));
        const __m256i b = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                             _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(a, b);
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
        const __m256i symbols = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), symbols);
    }
    return i;
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

std::string encode_base64(std::string_view bytes) {
    // Written in place: the output's size is known up front.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char* o = out.data();
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t i = 0;
#if defined(__x86_64__)
    // Pictures of the live view are base64'd many times a second.
    if (have_avx2()) {
        i = encode_base64_avx2(in, bytes.size(), o);
        o += i / 3 * 4;
    }
#endif
    // Two symbols per look-up: the pair for each 12 bits.
    static const auto pairs = [] {
        std::array<char, 2 * 4096> t{};
        for (size_t v = 0; v < 4096; ++v) {
            t[2 * v] = kAlphabet[v >> 6];
            t[2 * v + 1] = kAlphabet[v & 63];
        }
        return t;
    }();
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(o, &pairs[2 * (n >> 12)], 2);
        std::memcpy(o + 2, &pairs[2 * (n & 0xFFF)], 2);
        o += 4;
    }
    if (bytes.size() - i == 1) {
        const uint32_t n = uint32_t(in[i]) << 16;
        *o++ = kAlphabet[n >> 18];
        *o++ = kAlphabet[(n >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (bytes.size() - i == 2) {
        const uint32_t n = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        *o++ = kAlphabet[n >> 18];
        *o++ = kAlphabet[(n >> 12) & 63];
        *o++ = kAlphabet[(n >> 6) & 63];
        *o++ = '=';
    }
    return out;
}

}  // namespace mendrel
