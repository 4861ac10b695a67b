#pragma once
// UUIDs: their text forms, random ones (version 4) and time-ordered ones
// (version 7).

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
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

// Version 7 UUIDs that keep the order in which they were made: 48 bits of
// Unix milliseconds, then (after the version) a 42-bit counter, then (after
// the variant) 32 random bits. The first id of a new millisecond reseeds the
// counter with 41 random bits (top bit clear, leaving room to count); each
// further id in the same millisecond, or after the clock stepped back, takes
// the last millisecond and the counter plus one. When the counter runs out,
// the id moves on to the next millisecond and reseeds. Ids of one source
// therefore increase strictly, in bytes and in text.
class UuidV7Source {
public:
    // 64 random bits per call; the default reads the system random source
    // and throws mendrel::Error when it has nothing to give.
    using RandomBits = std::function<uint64_t()>;

    UuidV7Source();
    explicit UuidV7Source(RandomBits random);

    // The next id at `unix_ms` (milliseconds since the Unix epoch).
    Uuid next(uint64_t unix_ms);
    // Continues the sequence after `last` (its time and counter), so that
    // the next id sorts after it.
    void resume_after(const Uuid& last);

    static constexpr int kCounterBits = 42;
    // The counter of a version 7 id made by a source like this one.
    static uint64_t counter_of(const Uuid& id);
    static uint64_t unix_ms_of(const Uuid& id);

private:
    RandomBits random_;
    std::mutex mutex_;
    bool started_ = false;
    uint64_t last_ms_ = 0;
    uint64_t counter_ = 0;
};

}  // namespace mendrel
