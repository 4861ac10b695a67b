#include "agent/run_engines/desktop_app_check.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "desktop/apps/find_app.hpp"
#include "desktop/ui/text_match.hpp"

namespace mendrel::agent {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::string not_listed(std::string_view app) {
    return "desktop_apps of this runner does not list " + quote_text(app);
}

// Whether the entry of desktop_apps names the same app of the list as
// `app` does.
bool same_listed_app(const std::vector<desktop::App>& apps, std::string_view entry, const std::string& name) {
    auto resolved = resolve_listed_app(apps, entry);
    auto* hit = std::get_if<desktop::App>(&resolved);
    return hit && hit->name == name;
}

}  // namespace

// The list's one name match, shared with the worker's `open`.
std::variant<desktop::App, std::string> resolve_listed_app(const std::vector<desktop::App>& apps,
                                                           std::string_view text) {
    return desktop::find_app(apps, text);
}

std::variant<AppAllowed, AppRefusal> check_desktop_app(const std::vector<desktop::App>& apps,
                                                       const std::vector<std::string>& desktop_apps,
                                                       const desktop::ProfileMap& profiles, std::string_view app) {
    const std::string_view trimmed = trim_unicode_space(app);
    if (auto profile = desktop::find_app_profile(profiles, trimmed)) {
        const auto& [name, p] = *profile;
        if (desktop_apps.empty()) return AppAllowed{name};
        auto resolved = resolve_listed_app(apps, p.app);
        const auto* target = std::get_if<desktop::App>(&resolved);
        for (const auto& entry : desktop_apps) {
            if (entry == "*" || same_ignoring_case(entry, name) || same_ignoring_case(entry, p.app))
                return AppAllowed{name};
            if (target && same_listed_app(apps, entry, target->name)) return AppAllowed{name};
        }
        return AppRefusal{not_listed(app) + " (profile " + name + ")"};
    }

    auto resolved = resolve_listed_app(apps, app);
    if (auto* refusal = std::get_if<std::string>(&resolved)) return AppRefusal{*refusal};
    const auto& found = std::get<desktop::App>(resolved);
    for (const auto& entry : desktop_apps)
        if (entry == "*" || same_listed_app(apps, entry, found.name)) return AppAllowed{found.name};
    std::string text = not_listed(app);
    if (!same_ignoring_case(trimmed, found.name)) text += " (the app " + found.name + ")";
    return AppRefusal{std::move(text)};
}

}  // namespace mendrel::agent
