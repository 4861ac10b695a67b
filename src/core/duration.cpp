/*
 * Turns text such as "1h30m" into whole seconds and nanoseconds, and renders seconds back as short
 * text. Parsing trims the input, reads number and unit pairs from left to right, adds them up as a
 * double in seconds and converts the sum once at the end. The range check on that sum comes before
 * the conversion, which casts to an unsigned integer and so needs a finite, non-negative value.
 * Failures are thrown as Error, which the optional-returning reader turns into an empty result.
 */
#include "core/duration.hpp"

#include "core/text.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/utf8.hpp"

namespace mendrel {

uint64_t Duration::as_millis() const {
    if (secs > UINT64_MAX / 1000) return UINT64_MAX;
    return secs * 1000 + nanos / 1000000;
}

namespace {

bool is_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

struct Unit {
    std::string_view text;
    double secs;
};

// Compared with the whole unit text, so "m" cannot capture the start of "ms" and the order of
// entries does not matter.
constexpr Unit kUnits[] = {
    {"d", 86400.0}, {"h", 3600.0}, {"m", 60.0}, {"s", 1.0},
    {"ms", 0.001}, {"us", 0.000001}, {"\xC2\xB5s", 0.000001}, {"ns", 0.000000001},
};

bool is_num_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t p = start;
        auto c = utf8::decode(text, p);
        if (!c || !is_space(*c)) break;
        start = p;
    }
    size_t end = text.size();
    while (end > start) {
        // Step back over UTF-8 continuation bytes to a possible lead byte. The character decoded
        // there must end exactly at `end`, otherwise the tail is malformed and trimming stops.
        size_t b = end - 1;
        while (b > start && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
        size_t p = b;
        auto c = utf8::decode(text, p);
        if (!c || p != end || !is_space(*c)) break;
        end = b;
    }
    return text.substr(start, end - start);
}

Duration duration_from_secs_f64(double value) {
    double whole = std::floor(value);
    double frac = value - whole;  // exact
    Duration d;
    d.secs = static_cast<uint64_t>(whole);
    if (frac == 0) return d;
    // Integer arithmetic from here on, so the rounding sees the exact fraction. For 1.5 the
    // fraction 0.5 gives mant = 2^52 and k = 53, and 2^52 * 10^9 >> 53 is 500000000 nanoseconds.
    int exp;
    double m = std::frexp(frac, &exp);  // frac = m * 2^exp, 0.5 <= m < 1
    // frac = mant * 2^-k with an integer mantissa of 53 bits.
    auto mant = static_cast<unsigned __int128>(std::ldexp(m, 53));
    int k = 53 - exp;
    unsigned __int128 scaled = mant * 1000000000u;
    uint64_t nanos;
    // `scaled` stays below 2^83, so shifting by this much would leave zero anyway, and a shift of
    // 128 or more is undefined for this type.
    if (k >= 127) {
        nanos = 0;
    } else {
        unsigned __int128 q = scaled >> k;
        unsigned __int128 rem = scaled - (q << k);
        unsigned __int128 half = static_cast<unsigned __int128>(1) << (k - 1);
        if (rem > half || (rem == half && (q & 1))) ++q;
        nanos = static_cast<uint64_t>(q);
    }
    // Rounding can reach a full second: a fraction of 0.9999999999 becomes 1000000000, which is
    // carried to keep nanos below 1e9.
    if (nanos >= 1000000000u) {
        d.secs += 1;
        nanos -= 1000000000u;
    }
    d.nanos = static_cast<uint32_t>(nanos);
    return d;
}

Duration parse_duration(std::string_view input) {
    std::string_view text = trim_unicode_space(input);
    if (text.empty()) throw Error("empty duration");
    // Only this exact text may omit the unit; "00" or "0.0" ends in "missing unit".
    if (text == "0") return {};
    const std::string quoted = quote_text(text);
    double total = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t num_end = pos;
        while (num_end < text.size() && is_num_char(text[num_end])) ++num_end;
        if (num_end == pos) throw Error(fmt::format("invalid duration {}", quoted));
        if (num_end == text.size()) throw Error(fmt::format("missing unit in {}", quoted));
        std::string_view number = text.substr(pos, num_end - pos);
        size_t dots = 0;
        for (char c : number) dots += c == '.';
        if (dots > 1 || number == ".") throw Error(fmt::format("invalid number in {}", quoted));
        // from_chars reads "5." and ".5" as decimal numbers too.
        double value = 0;
        std::string digits(number);
        if (digits.front() == '.') digits.insert(digits.begin(), '0');
        if (digits.back() == '.') digits.push_back('0');
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A number too large for a double becomes infinity, so the final range check reports it as
        // exceeding 100 years, not as an invalid number.
        if (res.ec == std::errc::result_out_of_range) {
            value = HUGE_VAL;
        } else if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
            throw Error(fmt::format("invalid number in {}", quoted));
        }
        // The unit runs to the next digit or dot, spaces included, so "1h 30m" fails on the
        // unknown unit "h ".
        size_t unit_end = num_end;
        while (unit_end < text.size() && !is_num_char(text[unit_end])) ++unit_end;
        std::string_view unit = text.substr(num_end, unit_end - num_end);
        const Unit* found = nullptr;
        for (const auto& u : kUnits)
            if (u.text == unit) found = &u;
        if (!found) throw Error(fmt::format("unknown unit {} in {}", quote_text(unit), quoted));
        // Units may repeat and come in any order: "30m1h" adds 1800 and 3600 to give 5400 seconds.
        total += value * found->secs;
        pos = unit_end;
    }
    if (!std::isfinite(total) || total > static_cast<double>(kMaxDurationSecs))
        throw Error(fmt::format("duration {} exceeds 100 years", quoted));
    return duration_from_secs_f64(total);
}

std::optional<Duration> read_duration(std::string_view text) {
    try {
        return parse_duration(text);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::string format_seconds(uint64_t seconds, uint32_t nanos) {
    // One decimal is rounded, not cut: 2 s and 960000000 ns shows as "3.0s".
    double v = static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
    return fmt::format("{:.1f}s", v);
}

}  // namespace mendrel
