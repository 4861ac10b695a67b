#pragma once
// The in-browser half of the host guard and the HTTP authentication answers:
// what the page event pump decides for paused requests, authentication
// challenges and new WebSockets. The handlers themselves are members of
// `EventPump`; these are the decisions they share.

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "runner/surfaces/page/page.hpp"

namespace mendrel::runner {

// True when the run's credentials answer this challenge: a server (never a
// proxy) asking for Basic or Digest, for a host the credentials name.
bool http_auth_applies_to(const HttpAuthSetting& auth, std::string_view source, std::string_view scheme,
                          std::string_view host);

// The request's headers with Accept-Language set to the run's locale, or
// none when the request has no such header or already carries the locale.
std::optional<json::Json> accept_language_headers(const BrowserSettings& settings, const json::Json& headers);

}  // namespace mendrel::runner
