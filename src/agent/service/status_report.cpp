#include "agent/service/status_report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace mendrel::agent {

namespace {

std::string desktop_item(const DesktopStatus& d) { return "desktop: " + d.message.value_or("not available"); }

std::optional<std::string> admin_notice(const std::optional<DesktopStatus>& desktop,
                                        const std::optional<std::string>& user) {
    if (!user || !desktop) return std::nullopt;
    if (desktop->admin)
        return fmt::format(
            "desktop_user {} is an administrator (allow_admin_desktop_user): this runner receives no secret values",
            *user);
    const std::string refused = fmt::format(
        "desktop_user {} is an administrator; desktop tests need an account without administrator rights "
        "(allow_admin_desktop_user = true runs them anyway, and the runner then receives no secret values)",
        *user);
    if (desktop->message == refused) return refused;
    return std::nullopt;
}

}  // namespace

std::optional<DesktopStatus> enabled_desktop(const Engines& engines) {
    auto d = desktop_engine_snapshot(engines);
    if (!d.enabled) return std::nullopt;
    return d;
}

HealthReport status_report(const ServiceRunState& state, uint64_t dropped, const std::optional<std::string>& case_notice,
                           const std::optional<std::string>& desktop_user) {
    // Both of one configuration: a new one applied meanwhile cannot pair
    // this one's browser monitors with the next one's desktop monitors.
    const MonitorKinds kinds = state.monitor_kinds();
    const bool browser_monitor = kinds.browser;
    const bool desktop_monitor = kinds.desktop;
    const BrowserStatus browser = browser_engine_snapshot(*state.engines());
    if (!browser.available && (browser_monitor || !desktop_monitor))
        return {Health::failed, browser.message.value_or("chromium not available")};

    // A desktop that is not enabled still says why (no desktop_user, say).
    if (desktop_monitor) {
        const auto snapshot = desktop_engine_snapshot(*state.engines());
        if (!snapshot.available) return {Health::failed, desktop_item(snapshot)};
    }
    const auto desktop = enabled_desktop(*state.engines());

    std::vector<std::string> items;
    if (case_notice) items.push_back(*case_notice);
    if (auto notice = admin_notice(desktop, desktop_user))
        items.push_back(*notice);
    else if (desktop && desktop->enabled && !desktop->available)
        items.push_back(desktop_item(*desktop));
    if (dropped > 0)
        items.insert(items.begin(), fmt::format("{} results dropped while the server was unreachable", dropped));
    if (items.empty()) return {Health::healthy, std::nullopt};
    return {Health::degraded, fmt::format("{}", fmt::join(items, "; "))};
}

}  // namespace mendrel::agent
