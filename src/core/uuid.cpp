#include "core/uuid.hpp"

#include <cctype>

#include <sys/random.h>

#include <utility>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace mendrel {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr uint64_t kCounterEnd = uint64_t{1} << UuidV7Source::kCounterBits;
constexpr uint64_t kMsEnd = uint64_t{1} << 48;

void random_bytes(void* out, size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::getrandom(p + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Error(fmt::format("no random bytes for a UUID: {}", std::strerror(errno)));
        got += static_cast<size_t>(n);
    }
}

uint64_t random_u64() {
    uint64_t v = 0;
    random_bytes(&v, sizeof v);
    return v;
}

// 32 hex digits, with hyphens after digits 8, 12, 16 and 20 when `hyphens`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
    if (text.size() != (hyphens ? 36u : 32u)) return std::nullopt;
    Uuid u;
    size_t b = 0;
    for (size_t i = 0; i < text.size();) {
        if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hex_digit_value(text[i]);
        const int lo = hex_digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes[b++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return u;
}

}  // namespace

std::string Uuid::text() const {
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) { return parse_digits(text, true); }

std::optional<Uuid> Uuid::parse_any(std::string_view text) {
    if (text.size() == 32) return parse_digits(text, false);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse_digits(text.substr(1, 36), true);
    // The URN prefix in any letter case.
    if (text.size() == 45) {
        static constexpr std::string_view urn = "urn:uuid:";
        for (size_t i = 0; i < urn.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(text[i])) != urn[i]) return std::nullopt;
        return parse_digits(text.substr(9), true);
    }
    return parse_digits(text, true);
}

Uuid Uuid::v4() {
    Uuid u;
    random_bytes(u.bytes.data(), u.bytes.size());
    u.bytes[6] = static_cast<uint8_t>(0x40 | (u.bytes[6] & 0x0F));
    u.bytes[8] = static_cast<uint8_t>(0x80 | (u.bytes[8] & 0x3F));
    return u;
}

Uuid Uuid::v7() {
    static UuidV7Source source;
    const int64_t now = Clock::unix_ms();
    return source.next(now < 0 ? 0 : static_cast<uint64_t>(now));
}

UuidV7Source::UuidV7Source() : UuidV7Source(random_u64) {}

UuidV7Source::UuidV7Source(RandomBits random) : random_(std::move(random)) {}

Uuid UuidV7Source::next(uint64_t unix_ms) {
    unix_ms &= kMsEnd - 1;
    std::lock_guard lock(mutex_);
    bool reseed = !started_ || unix_ms > last_ms_;
    if (!reseed) {
        // The same millisecond, or the clock went back: count on from the
        // last id, into the next millisecond when the counter runs out.
        unix_ms = last_ms_;
        if (++counter_ >= kCounterEnd) {
            unix_ms = (unix_ms + 1) & (kMsEnd - 1);
            reseed = true;
        }
    }
    if (reseed) counter_ = random_() & (kCounterEnd / 2 - 1);
    const auto rand = static_cast<uint32_t>(random_());
    started_ = true;
    last_ms_ = unix_ms;

    Uuid u;
    for (int i = 0; i < 6; ++i) u.bytes[i] = static_cast<uint8_t>(unix_ms >> (8 * (5 - i)));
    // Counter bits 41..30 follow the version, bits 29..0 the variant.
    u.bytes[6] = static_cast<uint8_t>(0x70 | (counter_ >> 38));
    u.bytes[7] = static_cast<uint8_t>(counter_ >> 30);
    u.bytes[8] = static_cast<uint8_t>(0x80 | ((counter_ >> 24) & 0x3F));
    u.bytes[9] = static_cast<uint8_t>(counter_ >> 16);
    u.bytes[10] = static_cast<uint8_t>(counter_ >> 8);
    u.bytes[11] = static_cast<uint8_t>(counter_);
    for (int i = 12; i < 16; ++i) u.bytes[i] = static_cast<uint8_t>(rand >> (8 * (15 - i)));
    return u;
}

void UuidV7Source::resume_after(const Uuid& last) {
    std::lock_guard lock(mutex_);
    started_ = true;
    last_ms_ = unix_ms_of(last);
    counter_ = counter_of(last);
}

uint64_t UuidV7Source::counter_of(const Uuid& id) {
    const auto& b = id.bytes;
    return uint64_t{b[6] & 0x0Fu} << 38 | uint64_t{b[7]} << 30 | uint64_t{b[8] & 0x3Fu} << 24 |
           uint64_t{b[9]} << 16 | uint64_t{b[10]} << 8 | b[11];
}

uint64_t UuidV7Source::unix_ms_of(const Uuid& id) {
    uint64_t ms = 0;
    for (int i = 0; i < 6; ++i) ms = ms << 8 | id.bytes[i];
    return ms;
}

}  // namespace mendrel
