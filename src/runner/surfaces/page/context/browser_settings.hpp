#pragma once
// The run's browser settings as DevTools commands, and browser cookies as
// the test script and the browser context see them.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/text.hpp"
#include "core/json.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/engines/cdp/batch.hpp"

namespace mendrel::runner {

struct EmulationEntry {
    std::string label;  // shown only in error texts
    CdpCommand command;
};

// The emulation overrides: the four basic ones, and in strict mode the
// viewport, touch and geolocation.
std::vector<EmulationEntry> emulation_entries(const BrowserSettings& settings, bool strict);

// The first failure among the answers to the overrides, in list order
// ("browser: emulating {label}: {error}"), or none.
std::optional<std::string> emulation_failure(const std::vector<EmulationEntry>& entries,
                                             std::span<const CdpResult> results);

// Fetch.enable parameters: pause every request, report auth challenges.
json::Json fetch_enable_params();

// A browser cookie as app.cookies gives it to the script, its texts masked
// also in what the DevTools make of a secret's single-byte bytes (the
// `residues` of devtools_residues, made once per answer).
json::Json cookie_for_script(const json::Json& cookie, const Secrets& secrets, const Secrets& residues);

// The origin of a URL text, or the text itself when it is no URL.
std::string cookie_origin(std::string_view text);

// The `cookies` array of Storage.setCookies for the test's cookies.
json::Json cookie_params(const std::vector<documents::Cookie>& cookies, const BrowserSettings& settings);


}  // namespace mendrel::runner
