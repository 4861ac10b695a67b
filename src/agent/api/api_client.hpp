#pragma once
// The agent's client of the service's agent listener: one HTTP client,
// built once and shared by every task that calls the server; request URLs
// under the listener's base URL; every answer turned into a usable answer
// or a ClientError. Calls never retry here: callers own retries and waits.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/client_error.hpp"
#include "core/channel.hpp"
#include "runner/api/http.hpp"

namespace mendrel::runner {
class Transfers;
}

namespace mendrel::agent {

inline constexpr std::string_view kApiPrefix = "/agent/v1/mendrel-agent/";
// An answer record larger than this is refused unread.
inline constexpr uint64_t kMaxRecordBody = 64ull << 20;
// Of an error answer's body at most this much is read; the rest is left
// unread and the connection dropped.
inline constexpr uint64_t kMaxErrorBodyRead = 1ull << 20;
inline constexpr size_t kKeptErrorBody = 500;

// Settings of the shared client; tests shorten the time-outs.
struct ApiClientSettings {
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds request_timeout{120000};
    // The live frame post's own limit, in place of the request time-out.
    std::chrono::milliseconds live_frame_timeout{30000};
    long max_redirects = 10;
};

// The upstream proxies, read from the environment once when the client is
// built: each name in upper case first, then in lower case.
struct ApiProxies {
    std::optional<std::string> https;  // HTTPS_PROXY
    std::optional<std::string> http;   // HTTP_PROXY
    std::optional<std::string> all;    // ALL_PROXY
    std::optional<std::string> no_proxy;

    static ApiProxies from_environment();
    // The proxy for a URL of this scheme, or none.
    std::optional<std::string> for_scheme(std::string_view scheme) const;
};

// The one HTTP client behind every copy of an ApiClient.
// Transfer handles kept between requests with the client's fixed options
// (the trusted roots above all, which are copied into each handle) already
// set.
class ApiHandles;

struct ApiHttpClient {
    runner::HttpClientBuilder tls;
    ApiClientSettings settings;
    ApiProxies proxies;
    std::shared_ptr<runner::Transfers> transfers;
    std::shared_ptr<ApiHandles> handles;
    // Moves on with every exchange whose answer was read and accepted (a
    // 2xx status and a body that decodes), whichever task made it: a loop
    // waiting out a failure wakes on it. An answer that fails in itself
    // (an error status, a body that does not decode) never moves it.
    // whichever task made it: a loop waiting out a failure wakes on it.
    Watch<uint64_t> answered{0};
};

struct ApiClient {
    std::string base;  // server_url without trailing "/"
    std::shared_ptr<const ApiHttpClient> client;
};

// Throws mendrel::Error for the TLS settings' faults; makes no request.
ApiClient build_api_client(std::string_view server_url, const std::optional<std::string>& client_cert,
                           const std::optional<std::string>& client_key, const std::optional<std::string>& ca_cert,
                           ApiClientSettings settings = {});

// The client's count of answered exchanges (see ApiHttpClient::answered).
inline const Watch<uint64_t>& server_answers(const ApiClient& api) { return api.client->answered; }
// Counts one exchange whose answer was read and accepted.
void note_accepted_answer(const ApiClient& api);

// `base` followed directly by `path`.
std::string api_url(const ApiClient& api, std::string_view path);

// One part of a multipart body. `data` is not copied: it must outlive the
// call.
struct MultipartPart {
    std::string name;
    std::optional<std::string> file_name;
    std::string content_type;
    std::string_view data;
};

struct ApiRequest {
    std::string method = "POST";
    std::string path;  // after the base, "/agent/v1/mendrel-agent/..."
    std::string bearer;
    struct NoBody {};
    struct JsonBody {
        std::string text;
    };
    struct Multipart {
        std::vector<MultipartPart> parts;
    };
    std::variant<NoBody, JsonBody, Multipart> body;
    std::optional<std::chrono::milliseconds> timeout;  // this request's own limit
};

// An answer whose head (and the part of its body that was read) arrived.
struct ApiAnswer {
    std::string url;
    uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as received
    std::string body;
    bool body_failed = false;  // the body could not be read whole
};

using ApiResult = std::variant<ApiAnswer, ClientError>;

// The `retry-after` value: whole seconds (2^64 - 1 for any count past it),
// or none for any other form.
std::optional<uint64_t> parse_retry_after(std::string_view value);

// None for a 2xx answer; else the Status error with the first
// `retry-after`, and the body made valid UTF-8 and cut to 500 bytes.
std::optional<ClientError> check_response(const ApiAnswer& answer);

// The Transport error of an answer body that is not the expected record.
ClientError decode_error(const ApiAnswer& answer, std::string_view message);

// Whether a content type is a valid media type ("type/subtype" with
// optional parameters).
bool valid_media_type(std::string_view text);

}  // namespace mendrel::agent
