/*
 * Turns a run's browser settings and cookies into DevTools parameters, and browser cookies into
 * what the test script reads. The functions keep no state and send nothing themselves: a caller
 * sends the commands, then hands the answers to emulation_failure, which matches them to the
 * entries by position. Cookies cross in both directions, with cookie_params shaping the test's
 * cookies for the browser and cookie_for_script masking what the browser reports.
 */
#include "core/text.hpp"
#include "runner/surfaces/page/context/browser_settings.hpp"


#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "platform/sockets.hpp"
#include "runner/mask/door_received_bytes.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/engines/proxy/url.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

std::vector<EmulationEntry> emulation_entries(const BrowserSettings& s, bool strict) {
    std::vector<EmulationEntry> out;
    out.push_back({"locale", {Cdp::emulation_set_locale_override, Json{{"locale", s.locale}}}});
    out.push_back({"timezone", {Cdp::emulation_set_timezone_override, Json{{"timezoneId", s.timezone}}}});
    // Sends the locale a second time as the accepted language, beside the user agent; a failure
    // here is therefore also reported under "locale".
    out.push_back({"locale",
                   {Cdp::network_set_user_agent_override, Json{{"userAgent", s.user_agent}, {"acceptLanguage", s.locale}}}});
    out.push_back({"colorScheme",
                   {Cdp::emulation_set_emulated_media,
                    Json{{"features", Json::array({Json{{"name", "prefers-color-scheme"}, {"value", s.color_scheme}}})}}}});
    // Entries keep this order in both modes, since the first failing one is the one reported.
    if (!strict) return out;
    out.push_back({"viewport",
                   {Cdp::emulation_set_device_metrics_override,
                    Json{{"width", s.width},
                         {"height", s.height},
                         {"deviceScaleFactor", s.device_scale_factor},
                         {"mobile", s.mobile}}}});
    if (s.mobile)
        out.push_back({"viewport",
                       {Cdp::emulation_set_touch_emulation_enabled, Json{{"enabled", true}, {"maxTouchPoints", 5}}}});
    // With no geolocation set, no override is sent; an accuracy left unset goes out as 10.0.
    if (s.geolocation)
        out.push_back({"geolocation",
                       {Cdp::emulation_set_geolocation_override,
                        Json{{"latitude", s.geolocation->latitude},
                             {"longitude", s.geolocation->longitude},
                             {"accuracy", s.geolocation->accuracy.value_or(10.0)}}}});
    return out;
}

std::optional<std::string> emulation_failure(const std::vector<EmulationEntry>& entries,
                                             std::span<const CdpResult> results) {
    // Answer i belongs to entry i, so the commands must be sent in list order. The shorter list
    // ends the loop, and an entry without an answer is not reported.
    for (size_t i = 0; i < entries.size() && i < results.size(); ++i)
        if (!results[i].ok()) return fmt::format("browser: emulating {}: {}", entries[i].label, results[i].error().display());
    return std::nullopt;
}

Json fetch_enable_params() {
    return Json{{"patterns", Json::array({Json{{"urlPattern", "*"}, {"requestStage", "Request"}}})},
                {"handleAuthRequests", true}};
}

Json cookie_for_script(const Json& cookie, const Secrets& secrets, const Secrets& residues) {
    // The browser keeps a cookie's bytes as the server sent them and hands
    // them on without what is not UTF-8 in them.
    auto masked = [&](std::string_view text) { return received_devtools_text(secrets, residues, text); };
    Json out = Json::object();
    bool http_only = json::true_member(cookie, "httpOnly");
    Json expires = nullptr;
    // The expiry stays null for a session cookie and for a missing, zero or negative time.
    if (auto v = json::number_member(cookie, "expires"); v && !json::true_member(cookie, "session") && *v > 0) {
        double f = std::floor(*v);
        // The literal rounds to 2^63 as a double, so every value the cast could not hold becomes
        // INT64_MAX. An expiry of 1700000000.9 gives 1700000000.
        expires = f >= 9223372036854775807.0 ? INT64_MAX : static_cast<int64_t>(f);
    }
    std::string same_site = json::text_member(cookie, "sameSite");
    out["name"] = masked(json::text_member(cookie, "name"));
    out["domain"] = masked(json::text_member(cookie, "domain"));
    out["path"] = masked(json::text_member(cookie, "path"));
    out["expires"] = expires;
    out["httpOnly"] = http_only;
    out["secure"] = json::true_member(cookie, "secure");
    // Any other text, a missing one included, becomes null.
    out["sameSite"] = (same_site == "Lax" || same_site == "None" || same_site == "Strict") ? Json(same_site) : Json(nullptr);
    // An httpOnly cookie gets no "value" key at all, not even a null one.
    if (!http_only) out["value"] = masked(json::text_member(cookie, "value"));
    return out;
}

std::string cookie_origin(std::string_view text) {
    if (auto origin = url::origin_of(text)) return *origin;
    return std::string(text);
}

Json cookie_params(const std::vector<documents::Cookie>& cookies, const BrowserSettings& settings) {
    Json out = Json::array();
    for (const auto& c : cookies) {
        Json o{{"name", c.name},     {"value", c.value},       {"path", c.path},
               {"secure", c.secure}, {"httpOnly", c.http_only}, {"sameSite", c.same_site}};
        // A cookie without a domain is tied to the start URL's host through "url" instead.
        if (!c.domain) {
            o["url"] = cookie_origin(settings.start_url);
        } else {
            std::string_view d = *c.domain;
            while (d.starts_with('.')) d.remove_prefix(1);
            std::string bare(d);
            bool ip = platform::is_ip_address(bare.c_str());
            o["domain"] = ip ? bare : fmt::format(".{}", bare);
        }
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace mendrel::runner
