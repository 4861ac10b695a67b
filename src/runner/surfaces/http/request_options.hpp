#pragma once
// The arguments of app.request (method, URL, options) checked and read into
// one request, and the request URL resolved against the page's address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/web_url.hpp"

namespace mendrel::runner {

inline constexpr uint64_t kDefaultRequestTimeoutMs = 15000;

// One checked app.request call.
struct RequestOptions {
    std::string method;  // upper case: GET, POST, PUT, PATCH, DELETE or HEAD
    std::string url;     // as given, trimmed; not yet parsed
    // Lower-case names, in ascending byte order of the option's keys.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    uint64_t timeout_ms = kDefaultRequestTimeoutMs;
    bool cookies = false;  // send the page's cookies for the request URL

    bool operator==(const RequestOptions&) const = default;
};
// The same record under the name the request operation uses.
using HttpRequest = RequestOptions;

// The options record, or the error text the script sees.
using RequestOptionsResult = std::variant<RequestOptions, std::string>;

// Arguments 0, 1 and 2 of app.request (null when missing).
RequestOptionsResult parse_request_options(const json::Json& method, const json::Json& url, const json::Json& opts);

// The request URL resolved against `base` (the page's address, or empty),
// checked to be http or https; or the error text.
std::variant<url::WebUrl, std::string> check_request_url(std::string_view base, std::string_view url_text);

}  // namespace mendrel::runner
