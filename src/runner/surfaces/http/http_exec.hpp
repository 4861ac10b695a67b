#pragma once
// The HTTP exchange behind app.request: through the run's guard proxy only,
// redirects followed here one hop at a time under the host guard, one time
// budget for the whole call, the page's cookies on request, at most 256 KiB
// of the final body kept, secret values masked in what comes back.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/surfaces/http/request_options.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {

struct Page;
class Transfers;

inline constexpr int kMaxRedirects = 10;
inline constexpr size_t kKeptBodyBytes = 262144;

// The final response.
struct HttpResponse {
    std::string url;  // final URL, secrets masked
    std::string method;
    uint16_t status = 0;
    bool ok = false;
    std::map<std::string, std::string> headers;  // lower-case names; repeats joined by ", "
    std::string text;                            // kept body, secrets masked
    uint64_t duration_ms = 0;
    uint64_t received_bytes = 0;  // all body bytes received, also past the kept part
};
// The first URL or a redirect target lies outside the allowed hosts, or a
// redirect leads to a scheme other than http and https.
struct RequestBlocked {
    bool redirected = false;
    std::string url;  // plain
    std::string host;
};
// Nothing was sent: the URL is invalid or the client cannot be set up.
struct RequestInvalid {
    std::string message;
};
// The exchange was tried and did not complete.
struct RequestFailed {
    std::string url;  // the failing hop's, plain
    std::string error;
    uint64_t duration_ms = 0;
};
using RequestOutcome = std::variant<HttpResponse, RequestBlocked, RequestInvalid, RequestFailed>;

// Where the page's cookies for a URL come from: the "cookie" header text, or
// none. An empty function is the empty source (desktop tests).
using CookieSource = std::function<boost::asio::awaitable<StepResult<std::optional<std::string>>>(std::string url)>;
CookieSource page_cookie_source(std::shared_ptr<const Page> page);
// The cookie pairs of a "Network.getCookies" answer, joined by "; ".
std::optional<std::string> cookie_pairs(const json::Json& answer);

struct RequestInputs {
    Clock::time_point deadline;          // the run's current phase deadline
    boost::asio::ip::tcp::endpoint proxy;  // the run's guard proxy
    std::string base;                    // the page's address, or empty
    std::vector<std::string> allow_hosts;
    Secrets secrets;
    CookieSource cookies;
    // Where the exchange's transfers run; none takes the process's shared
    // one.
    std::shared_ptr<Transfers> transfers;
    // Replaces the platform's trusted roots (local stand-in servers in
    // tests); runs leave it empty.
    std::optional<std::string> trusted_roots_pem;
};

// Never throws for a failed exchange; every failure is an outcome.
boost::asio::awaitable<RequestOutcome> http_request(RequestOptions options, RequestInputs inputs);

// The answer object the script receives.
json::Json http_response_json(const HttpResponse& response);

// The text of a final body as the answer keeps it: its first kKeptBodyBytes
// bytes (as UTF-8, invalid bytes replaced), masked in its bytes before they
// are read (in UTF-16 too where a byte-order mark or the `charset` the
// answer named says so) and across the cut. The body is read past them by
// mask_overlap() bytes for that.
std::string kept_body_text(const Secrets& secrets, std::string_view body, std::string_view charset = {});

// What the request operation reports for the failed outcomes.
std::string request_blocked_message(const RequestBlocked& blocked);
std::string request_failed_message(const std::string& method, const RequestFailed& failed, const Secrets& secrets);

}  // namespace mendrel::runner
