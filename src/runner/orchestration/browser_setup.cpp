/*
 * Builds a browser test's settings in layers: the viewport over the defaults, then the test's own
 * values over both. A refused password stops nothing here; the refusal travels inside the settings
 * as text.
 */
#include "runner/orchestration/browser_setup.hpp"

#include "runner/engines/proxy/allowed_hosts.hpp"

namespace mendrel::runner {

BrowserSettings default_browser_settings(const std::optional<documents::Viewport>& viewport) {
    BrowserSettings s;
    if (viewport) {
        s.width = viewport->width;
        s.height = viewport->height;
        s.mobile = viewport->mobile;
        // A viewport without a scale gets 1.0; with no viewport at all, these four fields keep
        // what BrowserSettings starts with.
        s.device_scale_factor = viewport->device_scale_factor.value_or(1.0);
    }
    return s;
}

BrowserSettings resolve_browser_settings(const documents::Browser& browser, const TestSecrets& secrets) {
    BrowserSettings s = default_browser_settings(browser.viewport);
    if (browser.locale) s.locale = *browser.locale;
    if (browser.timezone) s.timezone = *browser.timezone;
    if (browser.color_scheme) s.color_scheme = *browser.color_scheme;
    s.permissions = browser.permissions;
    s.cookies = browser.cookies;
    s.geolocation = browser.geolocation;
    s.start_url = browser.start_url;
    if (browser.http_auth) {
        HttpAuthSetting auth;
        auth.user = browser.http_auth->user;
        // The lookup comes first, so at() is reached only for a name that was not refused, and
        // just one of the two fields is filled.
        if (auto refusal = lookup_secret(secrets, browser.http_auth->password))
            auth.password_error = std::move(*refusal);
        else
            auth.password = secrets.known.at(browser.http_auth->password);
        auth.hosts = normalize_host_list("", browser.http_auth->hosts);
        s.http_auth = std::move(auth);
    }
    return s;
}

}  // namespace mendrel::runner
