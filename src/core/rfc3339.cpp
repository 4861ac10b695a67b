/*
 * Converts between calendar text and a count of seconds by plain integer arithmetic, without time
 * zone tables or the C library's calendar. Parsing walks a cursor over the text, checks ranges
 * once the whole shape is read, then turns the date into a day number and adds the time of day.
 * Formatting runs the other way, splitting seconds into days and a remainder. Both directions and
 * the clock conversion round toward the past, so instants before 1970 keep a non-negative
 * fraction.
 */
#include "core/rfc3339.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>

namespace mendrel {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end of its year and shifts no later
    // month. 2000-03-01 gives era 5, yoe 0 and doy 0, hence 5 * 146097 - 719468 = 11017.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to get the floor; yoe
    // then stays in 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t y;
    unsigned m, d;
};

// Inverse of days_from_civil, using the same March-based years and 400-year eras of 146097 days.
Civil civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 cannot run into the next
    // year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table unchecked.
unsigned month_days(int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Reads the text left to right and keeps the reason of the first failure. It holds only a view, so
// the text must outlive it.
class Cursor {
public:
    explicit Cursor(std::string_view t) : t_(t) {}
    bool done() const { return i_ >= t_.size(); }
    // Exactly n digits.
    bool digits(size_t n, unsigned& out) {
        out = 0;
        for (size_t k = 0; k < n; ++k) {
            if (i_ >= t_.size()) return fail("premature end of input");
            char c = t_[i_];
            if (c < '0' || c > '9') return fail("input contains invalid characters");
            out = out * 10 + static_cast<unsigned>(c - '0');
            ++i_;
        }
        return true;
    }
    bool expect(char c) {
        if (i_ >= t_.size()) return fail("premature end of input");
        if (t_[i_] != c) return fail("input contains invalid characters");
        ++i_;
        return true;
    }
    std::optional<char> peek() const { return i_ < t_.size() ? std::optional<char>(t_[i_]) : std::nullopt; }
    // Does not check for the end; call it only after peek() has returned a character.
    void eat() { ++i_; }
    bool fail(const char* why) {
        if (why_.empty()) why_ = why;
        return false;
    }
    const std::string& why() const { return why_; }

private:
    std::string_view t_;
    size_t i_ = 0;
    std::string why_;
};

}  // namespace

Timestamp Timestamp::from(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(instant.time_since_epoch()).count();
    int64_t s = ns / 1000000000;
    int64_t rest = ns % 1000000000;
    // Division truncates toward zero, so -1 ns first gives 0 s and -1; borrowing a second makes it
    // -1 s and 999999999, which fits the unsigned field and keeps the member-wise ordering
    // chronological.
    if (rest < 0) {
        rest += 1000000000;
        --s;
    }
    return {s, static_cast<uint32_t>(rest)};
}

std::chrono::system_clock::time_point Timestamp::time_point() const {
    using namespace std::chrono;
    using Tp = system_clock::time_point;
    using Rep = Tp::rep;
    using Period = Tp::period;
    // Seconds the clock can hold, whole.
    constexpr int64_t ticks_per_s = Period::den / Period::num;
    // The second held back leaves room for adding nanos.
    constexpr int64_t max_s = std::numeric_limits<Rep>::max() / ticks_per_s - 1;
    constexpr int64_t min_s = std::numeric_limits<Rep>::min() / ticks_per_s + 1;
    if (seconds > max_s) return Tp::max();
    if (seconds < min_s) return Tp::min();
    return Tp(duration_cast<Tp::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

std::variant<Timestamp, std::string> parse_rfc3339(std::string_view text) {
    Cursor c(text);
    unsigned y, mo, d, h, mi, s;
    auto bad = [&]() -> std::variant<Timestamp, std::string> { return c.why(); };
    if (!c.digits(4, y) || !c.expect('-') || !c.digits(2, mo) || !c.expect('-') || !c.digits(2, d)) return bad();
    auto sep = c.peek();
    if (!sep) return std::string("premature end of input");
    if (*sep != 'T' && *sep != 't' && *sep != ' ') return std::string("input contains invalid characters");
    c.eat();
    if (!c.digits(2, h) || !c.expect(':') || !c.digits(2, mi) || !c.expect(':') || !c.digits(2, s)) return bad();
    uint32_t nanos = 0;
    if (c.peek() == '.') {
        c.eat();
        int n = 0;
        while (c.peek() && *c.peek() >= '0' && *c.peek() <= '9') {
            if (n == 9) return std::string("trailing input");
            nanos = nanos * 10 + static_cast<uint32_t>(*c.peek() - '0');
            c.eat();
            ++n;
        }
        if (n == 0) return std::string(c.done() ? "premature end of input" : "input contains invalid characters");
        // Scales a short fraction to nanoseconds: ".5" reads as 5 with n = 1, and eight
        // multiplications make it 500000000.
        for (int k = n; k < 9; ++k) nanos *= 10;
    }
    int64_t offset = 0;
    auto z = c.peek();
    if (!z) return std::string("premature end of input");
    if (*z == 'Z' || *z == 'z') {
        c.eat();
    } else if (*z == '+' || *z == '-') {
        c.eat();
        unsigned oh, om;
        if (!c.digits(2, oh) || !c.expect(':') || !c.digits(2, om)) return bad();
        if (oh > 23 || om > 59) return std::string("input is out of range");
        // Signed seconds ahead of UTC, subtracted below: 12:00:00+02:00 has offset 7200 and
        // becomes 10:00:00Z.
        offset = (static_cast<int64_t>(oh) * 60 + om) * 60 * (*z == '-' ? -1 : 1);
    } else {
        return std::string("input contains invalid characters");
    }
    if (!c.done()) return std::string("trailing input");
    // The month is tested before month_days uses it as an index, so this order matters.
    if (mo < 1 || mo > 12 || d < 1 || d > month_days(y, mo) || h > 23 || mi > 59 || s > 60)
        return std::string("input is out of range");
    if (s == 60) {
        // A leap second is the last instant of the second before it.
        s = 59;
        nanos = 999999999;
    }
    int64_t secs = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset;
    return Timestamp{secs, nanos};
}

std::string format_rfc3339(Timestamp t) {
    int64_t days = t.seconds / 86400;
    int64_t rem = t.seconds % 86400;
    // Second -1 becomes day -1 with remainder 86399, printed as 1969-12-31T23:59:59Z.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    Civil c = civil_from_days(days);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.y, c.m, c.d, rem / 3600, rem / 60 % 60, rem % 60);
    if (t.nanos != 0) {
        // Padding to nine digits keeps leading zeros. The trimming below stops because nanos is
        // not zero here: 500000000 leaves "5".
        std::string frac = fmt::format("{:09}", t.nanos);
        while (frac.back() == '0') frac.pop_back();
        out += "." + frac;
    }
    out += "Z";
    return out;
}

}  // namespace mendrel
