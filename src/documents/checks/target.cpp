#include "documents/checks/target.hpp"

#include <fmt/format.h>

#include "documents/checks/host_checks.hpp"
#include "documents/kinds/param_values.hpp"
#include "documents/texts.hpp"

namespace mendrel::documents {

namespace {

std::string no_value(std::string_view label, const kinds::ParamString& value) {
    return fmt::format("{}: parameter {} has no value", label, value.param.value_or(""));
}

// The hosts of the entries that resolve, in order.
std::vector<std::string> resolve_hosts(const std::vector<kinds::ParamString>& entries, const ParamValues& params) {
    std::vector<std::string> out;
    for (const auto& entry : entries)
        if (auto text = resolve_param_string(entry, params)) out.push_back(url_host(*text));
    return out;
}

}  // namespace

Result<Desktop, std::string> resolve_desktop_target(const kinds::TestDesktop& desktop, const ParamValues& params) {
    Desktop out;
    auto app = resolve_param_string(desktop.app, params);
    if (!app) return no_value("desktop.app", desktop.app);
    out.app = std::move(*app);
    for (size_t i = 0; i < desktop.args.size(); ++i) {
        auto arg = resolve_param_string(desktop.args[i], params);
        if (!arg) return no_value(fmt::format("desktop.args.{}", i), desktop.args[i]);
        out.args.push_back(std::move(*arg));
    }
    out.allow_hosts = resolve_hosts(desktop.allow_hosts, params);
    return out;
}

Result<Browser, std::string> resolve_browser_target(const kinds::Test& test, const ParamValues& params) {
    const kinds::TestBrowser& browser = *test.browser;
    Browser out;
    auto start_url = resolve_param_string(browser.start_url, params);
    if (!start_url) return no_value("startUrl", browser.start_url);
    out.start_url = std::move(*start_url);
    out.allow_hosts = resolve_hosts(browser.allow_hosts, params);
    if (browser.locale) {
        out.locale = resolve_param_string(*browser.locale, params);
        if (!out.locale) return no_value("locale", *browser.locale);
    }
    if (browser.timezone) {
        out.timezone = resolve_param_string(*browser.timezone, params);
        if (!out.timezone) return no_value("timezone", *browser.timezone);
    }
    const bool secure_default = out.start_url.size() >= 8 && out.start_url.starts_with("https://");
    for (const auto& cookie : browser.cookies) {
        auto value = resolve_param_string(cookie.value, params);
        if (!value) return no_value(fmt::format("cookie {}", cookie.name), cookie.value);
        out.cookies.push_back(Cookie{cookie.name, std::move(*value), cookie.domain, cookie.path.value_or("/"),
                                     cookie.secure.value_or(secure_default), cookie.http_only,
                                     cookie.same_site.value_or("Lax")});
    }
    if (browser.http_auth) {
        const kinds::TestHttpAuth& auth = *browser.http_auth;
        auto user = resolve_param_string(auth.user, params);
        if (!user) return no_value("httpAuth.user", auth.user);
        HttpAuth resolved{std::move(*user), auth.password, auth.hosts};
        if (resolved.hosts.empty()) resolved.hosts.push_back(url_host(out.start_url));
        out.http_auth = std::move(resolved);
    }
    out.viewport = browser.viewport;
    out.geolocation = browser.geolocation;
    out.color_scheme = browser.color_scheme;
    out.permissions = browser.permissions;
    return out;
}

Result<TestTarget, std::string> resolve_test_target(const kinds::Test& test, const ParamValues& params) {
    if (test.browser && !test.desktop) {
        auto browser = resolve_browser_target(test, params);
        if (!browser.ok()) return browser.error();
        return TestTarget(std::move(browser).value());
    }
    if (test.desktop && !test.browser) {
        auto desktop = resolve_desktop_target(*test.desktop, params);
        if (!desktop.ok()) return desktop.error();
        return TestTarget(std::move(desktop).value());
    }
    return std::string("a test has either browser or desktop");
}

bool test_runs_in_environment(const kinds::Test& test, std::string_view name) {
    if (test.environments.empty()) return true;
    for (const auto& pattern : test.environments)
        if (wildcard_match(pattern, name)) return true;
    return false;
}

}  // namespace mendrel::documents
