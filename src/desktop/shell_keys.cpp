#include "desktop/shell_keys.hpp"

#include <algorithm>
#include <vector>

namespace mendrel::desktop {

namespace {

std::string trimmed_lower(std::string_view part) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!part.empty() && blank(part.front())) part.remove_prefix(1);
    while (!part.empty() && blank(part.back())) part.remove_suffix(1);
    std::string out(part);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool is_control(const std::string& k) { return k == "control" || k == "ctrl" || k == "controlormeta"; }

}  // namespace

std::optional<std::string> shell_key_refusal(std::string_view keys) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t plus = keys.find('+', start);
        parts.push_back(trimmed_lower(keys.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    bool refused = false;
    for (const auto& p : parts)
        if (p == "os" || p == "win" || p == "meta" || p == "super") refused = true;
    const std::string& last = parts.back();
    bool ctrl = false, alt = false;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (is_control(parts[i])) ctrl = true;
        if (parts[i] == "alt") alt = true;
    }
    if ((last == "esc" || last == "escape") && (ctrl || alt)) refused = true;
    if (last == "tab" && alt) refused = true;
    if ((last == "del" || last == "delete") && ctrl && alt) refused = true;
    if (!refused) return std::nullopt;
    return std::string(keys) + " goes to the Windows shell, not the app";
}

}  // namespace mendrel::desktop
