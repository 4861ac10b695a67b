/*
 * Checks the browser settings of a test document and appends every problem to the caller's issue
 * list, so one pass can report several. check_browser_settings runs the checks in a fixed order;
 * those for cookies and HTTP authentication share a BrowserReach, computed once from startUrl and
 * allowHosts. Where a setting is a parameter reference its final text is unknown here, so the
 * reference is checked and rules that depend on the value are mostly left out. is_cookie_value is
 * visible outside because the check on filled-in settings uses it too.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/utf8.hpp"
#include "documents/checks/host_checks.hpp"
#include "documents/checks/param_checks.hpp"
#include "documents/checks/target_checks.hpp"
#include "documents/texts.hpp"
#include "documents/checks/text_rules.hpp"

namespace mendrel::documents {

namespace {

// clipboard-read is left out on purpose: check_permissions answers it with a message of its own.
// The "not one of" message prints this list, so a new entry shows up there as well.
constexpr std::array<std::string_view, 3> kKnownPermissions = {"geolocation", "notifications", "clipboard-write"};
constexpr size_t kMaxCookies = 50;
constexpr size_t kMaxCookieValue = 4096;
constexpr std::string_view kCookieSeparators = "()<>@,;:\\\"/[]?={}";

// The byte range already shuts out spaces, control characters, U+007F and everything beyond ASCII;
// the separator list then removes the printable characters that an HTTP token may not contain.
bool is_cookie_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E || kCookieSeparators.find(c) != std::string_view::npos) return false;
    }
    return true;
}

// undetermined stands for a startUrl given by a parameter, which must not be taken for plain http.
enum class Scheme { https, other, undetermined };

}  // namespace

// The gaps between the ranges are the quote (0x22), comma (0x2C), semicolon (0x3B) and backslash
// (0x5C); space and control characters lie below 0x21. An empty value passes, and the limit counts
// bytes.
bool is_cookie_value(std::string_view text) {
    if (text.size() > kMaxCookieValue) return false;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        bool ok = b == 0x21 || (b >= 0x23 && b <= 0x2B) || (b >= 0x2D && b <= 0x3A) || (b >= 0x3C && b <= 0x5B) ||
                  (b >= 0x5D && b <= 0x7E);
        if (!ok) return false;
    }
    return true;
}

namespace {

void check_start_url(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    const kinds::TestBrowser& browser = *test.browser;
    const std::string start_field = "spec.browser.startUrl";
    if (!browser.start_url.is_param()) {
        const std::string& url = browser.start_url.literal;
        if (!url.starts_with("https://") && !url.starts_with("http://"))
            push_issue(issues, "test.start_url", "startUrl must be an http(s) URL", path, start_field);
    } else {
        check_param_ref(test, path, *browser.start_url.param, start_field, issues);
        // A format without a placeholder would yield the same URL whatever the parameter's value
        // is. A reference without a format stands for the whole URL and needs no placeholder.
        if (browser.start_url.format && !format_has_placeholder(*browser.start_url.format))
            push_issue(issues, "test.start_url", "startUrl's format places the value at {}", path, start_field);
    }
}

void check_allow_host_params(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    const kinds::TestBrowser& browser = *test.browser;
    for (size_t i = 0; i < browser.allow_hosts.size(); ++i) {
        const kinds::ParamString& entry = browser.allow_hosts[i];
        // Only references are examined here; literal entries are used later, when browser_reach
        // builds the host list.
        if (!entry.is_param()) continue;
        const std::string field = fmt::format("spec.browser.allowHosts.{}", i);
        check_param_ref(test, path, *entry.param, field, issues);
        if (entry.format)
            push_issue(issues, "test.allow_hosts",
                       "an allowHosts entry is a host or { param = \"<name>\" }, without format", path, field);
    }
}

// viewport.deviceScaleFactor, locale, timezone and colorScheme.
void check_page_look(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    const kinds::TestBrowser& browser = *test.browser;
    if (browser.viewport && browser.viewport->device_scale_factor) {
        double factor = *browser.viewport->device_scale_factor;
        // Written as a negated range so that NaN is reported too; factor < 1 || factor > 4 would
        // be false for it.
        if (!(factor >= 1 && factor <= 4))
            push_issue(issues, "test.browser", "viewport.deviceScaleFactor is 1 to 4", path,
                       "spec.browser.viewport.deviceScaleFactor");
    }
    // The same predicates, is_language_tag here and is_tz_name below, judge the filled-in values
    // in check_browser_texts, so a change to either affects both stages.
    if (browser.locale)
        check_browser_param_field(test, path, "locale", *browser.locale, is_language_tag,
                                  "is not a BCP 47 language tag such as en-US or de-DE", issues);
    if (browser.timezone)
        check_browser_param_field(test, path, "timezone", *browser.timezone, is_tz_name,
                                  "is not a time zone of the tz database such as UTC or Europe/Berlin", issues);
    if (browser.color_scheme && *browser.color_scheme != "light" && *browser.color_scheme != "dark")
        push_issue(issues, "test.browser",
                   fmt::format("colorScheme {} is not \"light\" or \"dark\"", quote_text(*browser.color_scheme)), path,
                   "spec.browser.colorScheme");
}

void check_permissions(const std::string& path, const kinds::TestBrowser& browser, DocumentIssues& issues) {
    for (size_t i = 0; i < browser.permissions.size(); ++i) {
        const std::string& entry = browser.permissions[i];
        const std::string field = fmt::format("spec.browser.permissions.{}", i);
        bool known = std::find(kKnownPermissions.begin(), kKnownPermissions.end(), entry) != kKnownPermissions.end();
        // Must come before the lookup result is used: the entry is not in kKnownPermissions and
        // would otherwise get the general "not one of" message, without the reason.
        if (entry == "clipboard-read") {
            push_issue(issues, "test.browser",
                       "permission \"clipboard-read\" is not granted: the runner's browser and its clipboard are "
                       "shared by concurrent runs",
                       path, field);
        } else if (known) {
            // Searches only the entries before i, so the first occurrence passes and a later one
            // is reported. With geolocation, notifications, geolocation the issue falls on index
            // 2; at index 0 the range is empty and nothing can match.
            if (std::find(browser.permissions.begin(), browser.permissions.begin() + static_cast<ptrdiff_t>(i),
                          entry) != browser.permissions.begin() + static_cast<ptrdiff_t>(i))
                push_issue(issues, "test.browser", fmt::format("permission {} is listed twice", quote_text(entry)),
                           path, field);
        } else {
            push_issue(issues, "test.browser",
                       fmt::format("permission {} is not one of {}", quote_text(entry),
                                   fmt::join(kKnownPermissions, ", ")),
                       path, field);
        }
    }
}

void check_geolocation(const std::string& path, const kinds::TestBrowser& browser, DocumentIssues& issues) {
    if (!browser.geolocation) return;
    const auto& g = *browser.geolocation;
    // fabs covers both ends of a symmetric range in one test. The accuracy is optional and is
    // judged only when present; all three values share a single issue.
    bool out_of_range = std::fabs(g.latitude) > 90 || std::fabs(g.longitude) > 180 ||
                        (g.accuracy && !(*g.accuracy >= 0 && *g.accuracy <= 100000));
    if (out_of_range)
        push_issue(issues, "test.browser",
                   "geolocation is latitude \u221290 to 90, longitude \u2212180 to 180, accuracy 0 to 100000 "
                   "metres",
                   path, "spec.browser.geolocation");
    // Independent of the range test, so one geolocation can raise both issues.
    if (std::find(browser.permissions.begin(), browser.permissions.end(), "geolocation") == browser.permissions.end())
        push_issue(issues, "test.browser", "geolocation needs \"geolocation\" in permissions", path,
                   "spec.browser.geolocation");
}

// The start scheme and the hosts the run may reach; both undetermined
// while a reference stands in startUrl (or in allowHosts for the list).
struct BrowserReach {
    Scheme scheme = Scheme::undetermined;
    // An empty optional means the list is not known, which differs from a list without hosts: the
    // checks against allowHosts are skipped then, and check_browser_texts makes them once the
    // parameters are filled in.
    std::optional<std::vector<std::string>> hosts;
};

BrowserReach browser_reach(const kinds::TestBrowser& browser) {
    BrowserReach reach;
    if (!browser.start_url.is_param())
        reach.scheme = browser.start_url.literal.starts_with("https://") ? Scheme::https : Scheme::other;
    // One reference is enough to withhold the whole list, because the host it stands for could be
    // the very one that covers a cookie's domain; checking against the literal entries alone would
    // report false problems.
    bool references = browser.start_url.is_param() ||
                      std::any_of(browser.allow_hosts.begin(), browser.allow_hosts.end(),
                                  [](const kinds::ParamString& e) { return e.is_param(); });
    if (!references) {
        reach.hosts.emplace();
        for (const auto& entry : browser.allow_hosts) reach.hosts->push_back(url_host(entry.literal));
        // Added last, as in check_browser_texts, so a cookie for the start page's host needs no
        // allowHosts entry.
        reach.hosts->push_back(url_host(browser.start_url.literal));
    }
    return reach;
}

void check_cookie(const std::string& path, const kinds::Test& test, size_t i, const BrowserReach& reach,
                  DocumentIssues& issues) {
    const kinds::TestCookie& cookie = test.browser->cookies[i];
    auto field = [&](std::string_view name) { return fmt::format("spec.browser.cookies.{}.{}", i, name); };
    // Has three states: the document's own setting, else true or false according to the start
    // scheme, else empty when startUrl is a reference. An https start URL and no secure member
    // give true.
    std::optional<bool> secure = cookie.secure;
    if (!secure && reach.scheme != Scheme::undetermined) secure = reach.scheme == Scheme::https;

    if (!is_cookie_name(cookie.name))
        push_issue(issues, "test.browser",
                   fmt::format("cookie name {} is not a token (letters, digits and !#$%&'*+-.^_`|~)",
                               quote_text(cookie.name)),
                   path, field("name"));
    check_browser_param_field(test, path, fmt::format("cookies.{}.value", i), cookie.value, is_cookie_value,
                              "has characters a cookie cannot carry (space, quote, comma, semicolon, backslash, "
                              "control)",
                              issues);
    // An omitted path is accepted; only a stated one has to begin with a slash.
    if (cookie.path && (cookie.path->empty() || cookie.path->front() != '/'))
        push_issue(issues, "test.browser", fmt::format("cookie {}: path starts with /", cookie.name), path,
                   field("path"));
    if (cookie.same_site) {
        const std::string& same_site = *cookie.same_site;
        // An empty optional is unequal to true, so an undetermined secure is reported as well:
        // with a startUrl from a parameter, a "None" cookie has to state secure itself.
        if (same_site == "None" && secure != true)
            push_issue(issues, "test.browser", fmt::format("cookie {}: sameSite \"None\" needs secure", cookie.name),
                       path, field("sameSite"));
        if (same_site != "Strict" && same_site != "Lax" && same_site != "None")
            push_issue(issues, "test.browser",
                       fmt::format("cookie {}: sameSite {} is not \"Strict\", \"Lax\" or \"None\"", cookie.name,
                                   quote_text(same_site)),
                       path, field("sameSite"));
    }
    bool host_prefix = cookie.name.starts_with("__Host-");
    // Here the comparison is with false, so an undetermined secure passes, unlike in the sameSite
    // test above. Only a stated false or a start URL that is not https raises the issue.
    if ((host_prefix || cookie.name.starts_with("__Secure-")) && secure == false)
        push_issue(issues, "test.browser", fmt::format("cookie {}: its prefix needs secure", cookie.name), path,
                   field("secure"));
    // A path that is left out passes; a stated path other than / is reported, and the issue is
    // filed under domain in either case.
    if (host_prefix && (cookie.domain || (cookie.path && *cookie.path != "/")))
        push_issue(issues, "test.browser",
                   fmt::format("cookie {}: a __Host- cookie has no domain and path /", cookie.name), path,
                   field("domain"));
    if (cookie.domain) {
        std::string_view rest = *cookie.domain;
        while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
        // The form is tested before the reach, so a domain raises at most one issue. A domain of
        // dots alone has nothing left after the loop and is reported here, as is one with a
        // wildcard, port or path.
        if (rest.empty() || rest.find_first_of("*:/ ") != std::string_view::npos)
            push_issue(issues, "test.browser",
                       fmt::format("cookie {}: domain {} is not a host name", cookie.name, quote_text(*cookie.domain)),
                       path, field("domain"));
        else if (reach.hosts && !host_in_allow_hosts(*reach.hosts, rest))
            push_issue(issues, "test.browser",
                       fmt::format("cookie {}: domain {} is outside allowHosts", cookie.name, *cookie.domain), path,
                       field("domain"));
    }
}

void check_http_auth(const std::string& path, const kinds::Test& test, const BrowserReach& reach,
                     DocumentIssues& issues) {
    if (!test.browser->http_auth) return;
    const kinds::TestHttpAuth& auth = *test.browser->http_auth;
    // Only a literal user can be judged now; one from a parameter gets the same three tests in
    // check_browser_texts.
    if (!auth.user.is_param()) {
        const std::string& user = auth.user.literal;
        if (user.empty() || user.find(':') != std::string::npos || has_control_char(user))
            push_issue(issues, "test.browser", "httpAuth.user is empty or has a colon or control character", path,
                       "spec.browser.httpAuth.user");
    }
    // The predicate accepts any text and the message is empty because the literal was judged above
    // with a message of its own; the call remains for a user given as a reference.
    check_browser_param_field(
        test, path, "httpAuth.user", auth.user, [](std::string_view) { return true; }, "", issues);
    // The password names a secret; the text is not shown, since the
    // likely mistake is the password itself written here.
    if (!test.secrets.contains(auth.password))
        push_issue(issues, "test.browser", "httpAuth.password names an entry of secrets; the text given is none", path,
                   "spec.browser.httpAuth.password");
    for (size_t j = 0; j < auth.hosts.size(); ++j) {
        const std::string& host = auth.hosts[j];
        const std::string field = fmt::format("spec.browser.httpAuth.hosts.{}", j);
        // A slash or colon means that a URL or a port was written instead of a bare host. Such an
        // entry is not compared with allowHosts as well, so each host raises at most one issue.
        if (host.empty() || host.find_first_of(" /:") != std::string::npos)
            push_issue(issues, "test.browser", fmt::format("httpAuth.hosts: {} is not a host pattern", quote_text(host)),
                       path, field);
        else if (reach.hosts && !host_in_allow_hosts(*reach.hosts, host))
            push_issue(issues, "test.browser", fmt::format("httpAuth.hosts: {} is outside allowHosts", host), path,
                       field);
    }
}

}  // namespace

// test.browser must be set: it is dereferenced here and in several helpers without a test. Nothing
// is returned, and a failed check does not keep the later ones from running.
void check_browser_settings(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    const kinds::TestBrowser& browser = *test.browser;
    check_start_url(path, test, issues);
    check_allow_host_params(path, test, issues);
    check_page_look(path, test, issues);
    check_permissions(path, browser, issues);
    check_geolocation(path, browser, issues);
    // Built once and passed on by reference, so that all cookies and the HTTP authentication hosts
    // are measured against the same list.
    const BrowserReach reach = browser_reach(browser);
    if (browser.cookies.size() > kMaxCookies)
        push_issue(issues, "test.browser", fmt::format("at most {} cookies", kMaxCookies), path,
                   "spec.browser.cookies");
    // Cookies beyond the limit are still checked one by one, so their own problems appear next to
    // the issue about the count.
    for (size_t i = 0; i < browser.cookies.size(); ++i) check_cookie(path, test, i, reach, issues);
    check_http_auth(path, test, reach, issues);
}

}  // namespace mendrel::documents
