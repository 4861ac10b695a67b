/*
 * Writes doubles as the shortest decimal digits that read back to the same value. Both public
 * functions settle zero themselves, then split the value into sign, digits and exponent; one lays
 * these out in plain notation throughout, the other switches to an exponent for very small or very
 * large magnitudes.
 */
#include "core/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mendrel {

namespace {

// Shortest round-trip digits and the decimal exponent of the first digit.
struct Digits {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros, at least one digit
    int exp10 = 0;       // value = 0.d1d2d3... * 10^(exp10 + 1)
};

// For 1280 the buffer holds "1.28e+03", which gives digits "128" and exp10 3.
Digits shortest(double value) {
    Digits d;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
    if (!s.empty() && s[0] == '-') {
        d.negative = true;
        s.remove_prefix(1);
    }
    auto e = s.find('e');
    std::string_view mant = s.substr(0, e);
    d.exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
    for (char c : mant)
        if (c != '.') d.digits.push_back(c);
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

std::string plain(const Digits& d) {
    std::string out;
    if (d.negative) out.push_back('-');
    // Three layouts follow. 1280 has point 4 and three digits, so one zero and ".0" are added;
    // 0.00001234 has point -4, so four zeros follow "0."; 12.5 has point 2, which falls inside the
    // digits.
    int point = d.exp10 + 1;  // digits before the point
    int n = static_cast<int>(d.digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += d.digits;
    } else if (point >= n) {
        out += d.digits;
        out.append(static_cast<size_t>(point - n), '0');
        out += ".0";
    } else {
        out += d.digits.substr(0, static_cast<size_t>(point));
        out.push_back('.');
        out += d.digits.substr(static_cast<size_t>(point));
    }
    return out;
}

}  // namespace

std::string float_json_text(double value) {
    // -0.0 compares equal to 0, so the sign has to come from signbit.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    Digits d = shortest(value);
    int point = d.exp10 + 1;
    // Point -4 is the decade starting at 1e-5 and point 16 the last one below 1e16.
    if (point > -5 && point <= 16) return plain(d);
    std::string out;
    if (d.negative) out.push_back('-');
    out.push_back(d.digits[0]);
    // A single digit gets no point: "1e16", but "1.5e-7".
    if (d.digits.size() > 1) {
        out.push_back('.');
        out += d.digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(d.exp10);
    return out;
}

std::string float_plain_text(double value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    return plain(shortest(value));
}

}  // namespace mendrel
