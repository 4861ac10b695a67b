#include "core/text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace mendrel {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string percent_decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 && hex_digit_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
            i += 2;
        } else if (plus_is_space && c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string cut_text(std::string_view text) {
    constexpr size_t kLimit = 1024;
    if (text.size() <= kLimit) return std::string(text);
    std::string out(text.substr(0, utf8::floor_boundary(text, kLimit - 3)));
    out += "\u2026";
    return out;
}

std::string byte_size_text(uint64_t n) {
    if (n >= 1048576 && n % 1048576 == 0) return fmt::format("{} MiB", n / 1048576);
    if (n >= 1024 && n % 1024 == 0) return fmt::format("{} KiB", n / 1024);
    return fmt::format("{} bytes", n);
}

namespace {

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, a
// space as "+", every other byte as %XX.
std::string form_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
        else if (c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string redact_text(const std::map<std::string, std::string>& secrets, std::string_view text) {
    // Each secret's value, its form encoding and that encoding with "%20"
    // for "+"; a pattern already taken is not taken again. Longer patterns
    // first, so a value containing another is masked whole.
    std::vector<std::pair<std::string, const std::string*>> patterns;
    auto take = [&](std::string pattern, const std::string* name) {
        for (const auto& p : patterns)
            if (p.first == pattern) return;
        patterns.emplace_back(std::move(pattern), name);
    };
    for (const auto& [name, value] : secrets) {
        if (value.empty()) continue;
        take(value, &name);
        std::string form = form_encode(value);
        std::string spaced;
        for (char c : form) spaced += c == '+' ? std::string("%20") : std::string(1, c);
        take(std::move(form), &name);
        take(std::move(spaced), &name);
    }
    std::stable_sort(patterns.begin(), patterns.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string out(text);
    for (const auto& [pattern, name] : patterns) {
        std::string mask = fmt::format("<secret:{}>", *name);
        for (size_t pos = out.find(pattern); pos != std::string::npos; pos = out.find(pattern, pos + mask.size()))
            out.replace(pos, pattern.size(), mask);
    }
    return out;
}

std::string join_comma(const std::vector<std::string>& texts) {
    if (texts.empty()) return "none";
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += texts[i];
    }
    return out;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string text(v);
    if (!utf8::valid(text)) return std::nullopt;
    return text;
}

}  // namespace mendrel
