#pragma once
// The run's browser settings as DevTools commands, and browser cookies as
// the test script and the browser context see them.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/text.hpp"
#include "core/json.hpp"
#include "core/secrets.hpp"
#include "runner/cdp/connection.hpp"
#include "runner/page/page.hpp"
#include "runner/cdp/batch.hpp"

namespace mendrel::runner {

struct EmulationEntry {
    std::string label;  // shown only in error texts
    CdpCommand command;
};

// The emulation overrides: the four basic ones, and in strict mode the
// viewport, touch and geolocation.
std::vector<EmulationEntry> emulation_entries(const BrowserSettings& settings, bool strict);

// Sends every override at once and awaits them together. Strict mode reports
// the first failure in list order ("browser: emulating {label}: {error}");
// lenient mode always succeeds.
boost::asio::awaitable<std::optional<std::string>> apply_emulation(std::string session_id,
                                                                   std::shared_ptr<const BrowserSettings> settings,
                                                                   std::shared_ptr<CdpConnection> connection,
                                                                   bool strict);

// The first failure of a strict emulation batch, or none.
std::optional<std::string> emulation_failure(const std::vector<EmulationEntry>& entries,
                                             const std::vector<CdpResult>& results);

// Fetch.enable parameters: pause every request, report auth challenges.
json::Json fetch_enable_params();

// A browser cookie as app.cookies gives it to the script.
json::Json cookie_for_script(const json::Json& cookie, const Secrets& secrets);

// The origin of a URL text, or the text itself when it is no URL.
std::string cookie_origin(std::string_view text);

// The `cookies` array of Storage.setCookies for the test's cookies.
json::Json cookie_params(const std::vector<TestCookie>& cookies, const BrowserSettings& settings);


}  // namespace mendrel::runner
