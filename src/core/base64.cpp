#include "core/base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>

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

std::string encode_base64(std::string_view bytes) {
    // Written in place: the output's size is known up front.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char* o = out.data();
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    // Two symbols per look-up: the pair for each 12 bits (pictures of the
    // live view are base64'd many times a second).
    static const auto pairs = [] {
        std::array<char, 2 * 4096> t{};
        for (size_t v = 0; v < 4096; ++v) {
            t[2 * v] = kAlphabet[v >> 6];
            t[2 * v + 1] = kAlphabet[v & 63];
        }
        return t;
    }();
    size_t i = 0;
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
