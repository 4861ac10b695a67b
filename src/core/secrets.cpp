#include "core/secrets.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace mendrel {

namespace {

bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, a
// space as "+", every other byte as %XX.
std::string form_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

Secrets::Secrets(Table values, const Table& extra) {
    auto data = std::make_shared<Data>();
    data->values = std::move(values);
    data->values.insert(extra.begin(), extra.end());
    // Each secret's value, its form encoding and that encoding with "%20"
    // for "+"; a pattern already taken is not taken again.
    auto take = [&](std::string pattern, const std::string& name) {
        for (const auto& p : data->patterns)
            if (p.text == pattern) return;
        data->patterns.push_back(Pattern{std::move(pattern), fmt::format("<secret:{}>", name)});
    };
    for (const auto& [name, value] : data->values) {
        if (value.empty()) continue;
        take(value, name);
        std::string form = form_encode(value);
        std::string spaced;
        for (char c : form) spaced += c == '+' ? std::string("%20") : std::string(1, c);
        take(std::move(form), name);
        take(std::move(spaced), name);
    }
    // Longer patterns first, so a value containing another is masked whole.
    std::stable_sort(data->patterns.begin(), data->patterns.end(),
                     [](const Pattern& a, const Pattern& b) { return a.text.size() > b.text.size(); });
    data_ = std::move(data);
}

const Secrets::Table& Secrets::values() const {
    static const Table none;
    return data_ ? data_->values : none;
}

std::string redact_text(const Secrets& secrets, std::string_view text) {
    std::string out(text);
    if (secrets.masks_nothing()) return out;
    for (const auto& [pattern, mask] : secrets.data_->patterns) {
        for (size_t pos = out.find(pattern); pos != std::string::npos; pos = out.find(pattern, pos + mask.size()))
            out.replace(pos, pattern.size(), mask);
    }
    return out;
}

}  // namespace mendrel
