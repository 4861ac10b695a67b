#include "documents/cron.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/utf8.hpp"

namespace mendrel {

namespace {

constexpr CronName kMonthNames[] = {{"JAN", 1}, {"FEB", 2}, {"MAR", 3}, {"APR", 4},  {"MAY", 5},  {"JUN", 6},
                                    {"JUL", 7}, {"AUG", 8}, {"SEP", 9}, {"OCT", 10}, {"NOV", 11}, {"DEC", 12}};
constexpr CronName kDayNames[] = {{"SUN", 0}, {"MON", 1}, {"TUE", 2}, {"WED", 3},
                                  {"THU", 4}, {"FRI", 5}, {"SAT", 6}};

const CronField kFields[] = {
    {"minute", 0, 59, {}},
    {"hour", 0, 23, {}},
    {"day-of-month", 1, 31, {}},
    {"month", 1, 12, kMonthNames},
    {"day-of-week", 0, 7, kDayNames},
};

// An optional plus sign, then ASCII digits, within 32 bits.
std::optional<uint32_t> read_u32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

bool iequal_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::vector<std::string_view> split_white(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0, start = std::string_view::npos;
    while (i < text.size()) {
        size_t at = i;
        auto c = utf8::decode(text, i);
        if (!c) i = at + 1;
        bool ws = c && is_white_space(*c);
        if (ws) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

}  // namespace

uint32_t parse_cron_value(std::string_view text, const CronField& f) {
    std::optional<uint32_t> v = read_u32(text);
    if (!v)
        for (const auto& n : f.names)
            if (iequal_ascii(n.name, text)) v = n.value;
    if (!v) throw Error(fmt::format("invalid {} value {}", f.name, quote_text(text)));
    if (*v < f.min || *v > f.max) throw Error(fmt::format("{} value {} out of range {}..={}", f.name, *v, f.min, f.max));
    return *v;
}

std::pair<uint64_t, bool> parse_cron_field(std::string_view text, const CronField& f) {
    const bool any = text == "*";
    uint64_t set = 0;
    size_t pos = 0;
    while (true) {
        size_t comma = text.find(',', pos);
        std::string_view item = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        if (item.empty()) throw Error(fmt::format("invalid {} field {}", f.name, quote_text(text)));
        std::string_view base = item;
        uint32_t step = 1;
        bool has_step = false;
        if (size_t slash = item.find('/'); slash != std::string_view::npos) {
            base = item.substr(0, slash);
            std::string_view st = item.substr(slash + 1);
            auto s = read_u32(st);
            if (!s) throw Error(fmt::format("invalid step {} in {} field", quote_text(st), f.name));
            if (*s == 0 || *s > f.max) throw Error(fmt::format("step {} out of range in {} field", *s, f.name));
            step = *s;
            has_step = true;
        }
        uint32_t first, last;
        if (base == "*") {
            first = f.min;
            last = f.max;
        } else if (size_t dash = base.find('-'); dash != std::string_view::npos) {
            first = parse_cron_value(base.substr(0, dash), f);
            last = parse_cron_value(base.substr(dash + 1), f);
            if (first > last) throw Error(fmt::format("range {}-{} is inverted in {} field", first, last, f.name));
        } else {
            first = parse_cron_value(base, f);
            last = has_step ? f.max : first;
        }
        for (uint64_t v = first; v <= last; v += step) set |= uint64_t(1) << v;
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return {set, any};
}

CronSchedule parse_cron(std::string_view text) {
    auto fields = split_white(text);
    if (fields.size() != 5)
        throw Error(fmt::format(
            "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got {}", fields.size()));
    std::pair<uint64_t, bool> r[5];
    for (size_t i = 0; i < 5; ++i) r[i] = parse_cron_field(fields[i], kFields[i]);
    CronSchedule s;
    s.minutes = r[0].first;
    s.hours = static_cast<uint32_t>(r[1].first);
    s.days_of_month = static_cast<uint32_t>(r[2].first);
    s.day_of_month_any = r[2].second;
    s.months = static_cast<uint16_t>(r[3].first);
    uint64_t dow = r[4].first;
    if (dow & (1u << 7)) dow = (dow & ~uint64_t(1u << 7)) | 1u;
    s.days_of_week = static_cast<uint8_t>(dow);
    s.day_of_week_any = r[4].second;
    return s;
}

}  // namespace mendrel
