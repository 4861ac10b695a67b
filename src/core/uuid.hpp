#pragma once
// UUIDs: their text forms, random ones (version 4) and time-ordered ones
// (version 7).

#include <array>
#include <compare>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mendrel {

struct Uuid {
    std::array<uint8_t, 16> bytes{};

    // 8-4-4-4-12 lower-case hexadecimal groups.
    std::string text() const;
    // Hyphenated text in either case.
    static std::optional<Uuid> parse(std::string_view text);
    // Any of the usual forms: 32 hex digits, hyphenated, hyphenated in
    // braces, or hyphenated after "urn:uuid:"; either case.
    static std::optional<Uuid> parse_any(std::string_view text);

    // A random UUID (version 4). Throws mendrel::Error when the system has
    // no random bytes to give.
    static Uuid v4();
    // A time-ordered UUID (version 7) from the process's one source, so
    // that ids made later sort after earlier ones, in text and in bytes.
    static Uuid v7();

    int version() const { return bytes[6] >> 4; }
    // The RFC 9562 variant: bits 10 at the top of byte 8.
    bool has_rfc_variant() const { return (bytes[8] & 0xC0) == 0x80; }

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;
};

// Version 7 UUIDs that keep the order in which they were made: the first id
// of a millisecond gets fresh random bits; each further one in the same
// millisecond (or after the clock stepped back) is the last one's random
// part counted up by a random step, so ids stay unguessable and still sort.
class UuidV7Source {
public:
    // The next id at `unix_ms` (milliseconds since the Unix epoch).
    Uuid next(uint64_t unix_ms);

private:
    std::mutex mutex_;
    bool started_ = false;
    uint64_t last_ms_ = 0;
    uint16_t rand_a_ = 0;  // 12 bits after the version
    uint64_t rand_b_ = 0;  // 62 bits after the variant
};

}  // namespace mendrel
