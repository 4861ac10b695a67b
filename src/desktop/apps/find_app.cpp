#include "desktop/apps/find_app.hpp"

#include <optional>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "desktop/ui/text_match.hpp"

namespace mendrel::desktop {

namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// A character starts at `at` unless the byte there continues one.
bool at_char_boundary(std::string_view text, size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

std::variant<App, std::string> find_app(const std::vector<App>& apps, std::string_view query) {
    const std::string_view q = trim_unicode_space(query);
    for (const auto& app : apps)
        if (same_ignoring_ascii_case(app.name, q)) return app;
    std::optional<std::string> stem_slug;
    if (q.size() > 4 && at_char_boundary(q, q.size() - 4) && ascii_lower(q.substr(q.size() - 4)) == ".exe")
        stem_slug = slugify(q.substr(0, q.size() - 4));
    std::vector<const App*> found;
    for (const auto& app : apps) {
        bool match = same_ignoring_ascii_case(app.title, q);
        for (const auto& alias : app.aliases)
            if (same_ignoring_ascii_case(alias, q) || (stem_slug && alias == *stem_slug)) match = true;
        if (match) found.push_back(&app);
    }
    if (found.empty()) return "no app " + quote_text(q) + " on this runner (mendrel-agent desktop apps lists them)";
    if (found.size() == 1) return *found.front();
    std::string names;
    for (const App* app : found) names += (names.empty() ? "" : ", ") + app->name;
    return quote_text(q) + " names several apps: " + names;
}

}  // namespace mendrel::desktop
