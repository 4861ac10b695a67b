#include "desktop/ui/text_match.hpp"

#include "core/text.hpp"
#include "core/unicode_class.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

#include <cctype>

namespace mendrel::desktop {

std::string collapse_ui_text_whitespace(std::string_view text) { return unicode::collapse_white_space(text); }

bool contains_ignore_case(std::string_view haystack, std::string_view needle) {
    return unicode::to_lower(haystack).find(unicode::to_lower(needle)) != std::string::npos;
}

std::string canonical_role(std::string_view role) {
    std::string r = ascii_lower(trim_unicode_space(role));
    static const std::pair<std::string_view, std::string_view> aliases[] = {
        {"textbox", "edit"},   {"link", "hyperlink"}, {"radio", "radiobutton"}, {"tab", "tabitem"},
        {"tablist", "tab"},    {"option", "listitem"}, {"row", "dataitem"},     {"grid", "datagrid"},
        {"dialog", "window"},  {"img", "image"},       {"spinbutton", "spinner"},
    };
    for (const auto& [alias, target] : aliases)
        if (r == alias) return std::string(target);
    return r;
}

std::string slugify(std::string_view text) {
    std::string slug;
    const std::string lowered = unicode::to_lower(text);
    size_t pos = 0;
    while (pos < lowered.size()) {
        const auto decoded = utf8::decode(lowered, pos);
        if (!decoded) {
            ++pos;
            continue;
        }
        const char32_t c = *decoded;
        const bool keep = (c < 0x80 && (std::isalnum(int(c)) != 0)) || (c >= 0x80 && (unicode::is_alphabetic(c) || unicode::is_numeric(c)));
        if (keep) {
            utf8::append(slug, c);
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

std::optional<std::pair<std::string, AppProfile>> find_named_profile(const ProfileMap& profiles,
                                                                     std::string_view name) {
    const std::string_view trimmed = trim_unicode_space(name);
    if (trimmed.empty()) return std::nullopt;
    const std::string lowered = ascii_lower(trimmed);
    for (const auto& [key, profile] : profiles)
        if (ascii_lower(key) == lowered) return std::pair{key, profile};
    return std::nullopt;
}

std::optional<std::pair<std::string, AppProfile>> find_app_profile(const ProfileMap& profiles, std::string_view name) {
    if (auto named = find_named_profile(profiles, name)) return named;
    const std::string_view trimmed = trim_unicode_space(name);
    const std::string slug = slugify(trimmed);
    if (slug.empty()) return std::nullopt;
    for (const auto& [key, profile] : profiles)
        if (slugify(key) == slug) return std::pair{key, profile};
    return std::nullopt;
}

const DismissRule* match_dismiss_rule(const std::vector<DismissRule>& rules, std::string_view title) {
    const std::string lowered = unicode::to_lower(title);
    for (const auto& rule : rules) {
        const std::string want = unicode::to_lower(trim_unicode_space(rule.window));
        if (want.empty()) continue;
        if (lowered.find(want) != std::string::npos) return &rule;
    }
    return nullptr;
}

}  // namespace mendrel::desktop
