/*
 * Applies the text rules for browser settings to values that are already filled in, and collects a
 * message for each failure instead of stopping at the first. Cookie domains and HTTP
 * authentication hosts are both measured against one host list, built before the cookie loop.
 */
#include "documents/checks/browser_texts.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"
#include "documents/checks/host_checks.hpp"
#include "documents/checks/target_checks.hpp"
#include "documents/checks/text_rules.hpp"
#include "documents/texts.hpp"

namespace mendrel::documents {

namespace {

// Basic authentication sends user and password joined by a colon, so a colon in the user name
// would move the split between them.
bool bad_user(std::string_view user) {
    return user.empty() || user.find(':') != std::string_view::npos || has_control_char(user);
}

}  // namespace

std::vector<std::string> check_browser_texts(const Browser& browser) {
    std::vector<std::string> out;
    if (browser.locale && !is_language_tag(*browser.locale))
        out.push_back(fmt::format("locale {} is not a BCP 47 language tag", quote_text(*browser.locale)));
    if (browser.timezone && !is_tz_name(*browser.timezone))
        out.push_back(fmt::format("timezone {} is not a time zone of the tz database", quote_text(*browser.timezone)));
    // A copy, so that the start URL's host can be added: the start page's own host counts as
    // allowed even when allowHosts does not list it.
    std::vector<std::string> hosts = browser.allow_hosts;
    hosts.push_back(url_host(browser.start_url));
    for (const auto& cookie : browser.cookies) {
        if (!is_cookie_value(cookie.value))
            out.push_back(fmt::format(
                "cookie {}: the value has characters a cookie cannot carry (space, quote, comma, semicolon, "
                "backslash, control)",
                cookie.name));
        if (cookie.domain) {
            // Leading dots are skipped for the comparison only: .example.com is looked up as
            // example.com, while the message shows the domain as it was written.
            std::string_view rest = *cookie.domain;
            while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
            if (!host_in_allow_hosts(hosts, rest))
                out.push_back(fmt::format("cookie {}: domain {} is outside allowHosts", cookie.name, *cookie.domain));
        }
    }
    if (browser.http_auth) {
        if (bad_user(browser.http_auth->user))
            out.push_back("httpAuth.user is empty or has a colon or control character");
        for (const auto& host : browser.http_auth->hosts)
            if (!host_in_allow_hosts(hosts, host))
                out.push_back(fmt::format("httpAuth.hosts: {} is outside allowHosts", host));
    }
    return out;
}

}  // namespace mendrel::documents
