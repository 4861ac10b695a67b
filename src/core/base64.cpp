#include "core/base64.hpp"

#include <array>
#include <cstdint>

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

Base64Result refuse(const char* what, size_t position) { return {{}, Base64Error{what, position}}; }

}  // namespace

std::string Base64Error::text() const { return fmt::format("{} at {}", what, position); }

Base64Result decode_base64(std::string_view text) {
    // Data symbols first, then at most the padding.
    size_t data = 0;
    while (data < text.size() && kTable[static_cast<unsigned char>(text[data])] >= 0) ++data;
    size_t end = data;
    while (end < text.size() && text[end] == '=') ++end;
    if (end < text.size()) return refuse("invalid symbol", end);
    const size_t pads = end - data;
    const size_t rest = data % 4;
    // One symbol alone carries no whole byte.
    if (rest == 1) return refuse("invalid length", text.size());
    const size_t wanted_pads = rest == 0 ? 0 : 4 - rest;
    if (pads != wanted_pads) return refuse("invalid padding length", data);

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
        if (acc & 0x0F) return refuse("non-zero trailing bits", data - 1);
        out.bytes.push_back(static_cast<char>(acc >> 4));
    } else if (rest == 3) {
        if (acc & 0x03) return refuse("non-zero trailing bits", data - 1);
        out.bytes.push_back(static_cast<char>(acc >> 10));
        out.bytes.push_back(static_cast<char>(acc >> 2));
    }
    return out;
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (bytes.size() - i == 1) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace mendrel
