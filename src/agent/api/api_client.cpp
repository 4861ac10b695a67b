#include "agent/api/api_client.hpp"
#include "agent/api/exchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/locked.hpp"
#include "core/text.hpp"
#include "core/utf8_lossy.hpp"
#include "core/version.hpp"
#include "core/web_url.hpp"
#include "runner/api/http.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;

namespace {

std::optional<std::string> env_either(const char* upper, const char* lower) {
    if (auto v = platform::env(upper); v && !v->empty()) return v;
    if (auto v = platform::env(lower); v && !v->empty()) return v;
    return std::nullopt;
}

bool token_char(char c) {
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// What one transfer's callbacks see.
struct Exchange {
    ApiAnswer answer;  // its status and headers are taken from `received` at the end
    runner::ReceivedHeaders received;
    bool headers_done = false;
    bool record_too_big = false;   // a 2xx body past its limit
    bool error_body_cut = false;   // an error body left unread past 1 MiB
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    size_t len = size * n;
    switch (runner::take_header_line(x.received, std::string_view(data, len))) {
        case runner::HeaderLine::status: x.headers_done = false; break;
        case runner::HeaderLine::end:
            if (x.received.status >= 200) x.headers_done = true;
            break;
        case runner::HeaderLine::field:
        case runner::HeaderLine::other: break;
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    size_t len = size * n;
    auto& body = x.answer.body;
    bool ok = x.received.status >= 200 && x.received.status <= 299;
    uint64_t limit = ok ? kMaxRecordBody : kMaxErrorBodyRead;
    if (body.size() + len > limit) {
        if (ok) {
            x.record_too_big = true;
        } else {
            body.append(data, static_cast<size_t>(limit - body.size()));
            x.error_body_cut = true;
        }
        return 0;  // the rest stays unread; the connection is dropped
    }
    body.append(data, len);
    return len;
}

// A multipart part's bytes, read from memory where they lie.
struct PartCursor {
    std::string_view data;
    size_t at = 0;
};

size_t read_part(char* buffer, size_t size, size_t n, void* user) {
    auto& c = *static_cast<PartCursor*>(user);
    size_t len = std::min(size * n, c.data.size() - c.at);
    std::memcpy(buffer, c.data.data() + c.at, len);
    c.at += len;
    return len;
}

int seek_part(void* user, curl_off_t offset, int origin) {
    auto& c = *static_cast<PartCursor*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > c.data.size()) return CURL_SEEKFUNC_FAIL;
    c.at = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

long clamp_ms(std::chrono::milliseconds ms) {
    if (ms.count() <= 0) return 1;
    return static_cast<long>(std::min<int64_t>(ms.count(), LONG_MAX));
}

std::string cause_of(CURLcode rc, const char* errbuf) {
    if (rc == CURLE_OPERATION_TIMEDOUT) return "operation timed out";
    return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

}  // namespace

class ApiHandles {
public:
    explicit ApiHandles(const ApiHttpClient& client) : client_(client) {}
    ~ApiHandles() {
        for (CURL* h : idle_.take()) curl_easy_cleanup(h);
    }
    ApiHandles(const ApiHandles&) = delete;
    ApiHandles& operator=(const ApiHandles&) = delete;

    // A handle with the client's fixed options; null when none can be made.
    CURL* take() {
        CURL* kept = idle_.with([](std::vector<CURL*>& idle) -> CURL* {
            if (idle.empty()) return nullptr;
            CURL* h = idle.back();
            idle.pop_back();
            return h;
        });
        if (kept) return kept;
        CURL* h = curl_easy_init();
        if (!h) return nullptr;
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, client_.settings.max_redirects);
        // The bearer goes to the first origin only (curl keeps a custom
        // authorization header to the same scheme, host and port).
        curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(client_.settings.connect_timeout));
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        client_.tls.apply(h);
        return h;
    }

    // Takes back a handle after its transfer: what pointed into the
    // request is cleared first; past the bound it is let go.
    void give_back(CURL* h) {
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        const bool kept = idle_.with([&](std::vector<CURL*>& idle) {
            if (idle.size() >= kKeptHandles) return false;
            idle.push_back(h);
            return true;
        });
        if (!kept) curl_easy_cleanup(h);
    }

private:
    // As many as the long polls and posts that run at once.
    static constexpr size_t kKeptHandles = 24;
    const ApiHttpClient& client_;
    Locked<std::vector<CURL*>> idle_;
};

ApiProxies ApiProxies::from_environment() {
    ApiProxies p;
    p.https = env_either(platform::env_names::kHttpsProxy, platform::env_names::kHttpsProxyLower);
    p.http = env_either(platform::env_names::kHttpProxy, platform::env_names::kHttpProxyLower);
    p.all = env_either(platform::env_names::kAllProxy, platform::env_names::kAllProxyLower);
    p.no_proxy = env_either(platform::env_names::kNoProxy, platform::env_names::kNoProxyLower);
    return p;
}

std::optional<std::string> ApiProxies::for_scheme(std::string_view scheme) const {
    if (scheme == "https" && https) return https;
    if (scheme == "http" && http) return http;
    return all;
}

ApiClient build_api_client(std::string_view server_url, const std::optional<std::string>& client_cert,
                           const std::optional<std::string>& client_key, const std::optional<std::string>& ca_cert,
                           ApiClientSettings settings) {
    auto client = std::make_shared<ApiHttpClient>();
    client->tls = runner::client_tls_builder(ca_cert, client_cert, client_key);
    client->settings = settings;
    client->proxies = ApiProxies::from_environment();
    client->transfers = std::make_shared<runner::Transfers>();
    client->handles = std::make_shared<ApiHandles>(*client);
    std::string_view base = server_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return ApiClient{std::string(base), std::move(client)};
}

std::string api_url(const ApiClient& api, std::string_view path) { return api.base + std::string(path); }

bool valid_media_type(std::string_view t) {
    auto take_token = [&](std::string_view& s) {
        size_t i = 0;
        while (i < s.size() && token_char(s[i])) ++i;
        std::string_view tok = s.substr(0, i);
        s.remove_prefix(i);
        return tok;
    };
    std::string_view s = t;
    if (take_token(s).empty() || s.empty() || s.front() != '/') return false;
    s.remove_prefix(1);
    if (take_token(s).empty()) return false;
    for (;;) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        if (s.empty()) return true;
        if (s.front() != ';') return false;
        s.remove_prefix(1);
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        if (take_token(s).empty() || s.empty() || s.front() != '=') return false;
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '"') {
            s.remove_prefix(1);
            bool closed = false;
            while (!s.empty()) {
                char c = s.front();
                s.remove_prefix(1);
                if (c == '\\' && !s.empty()) {
                    s.remove_prefix(1);
                } else if (c == '"') {
                    closed = true;
                    break;
                } else if (static_cast<unsigned char>(c) < 32 && c != '\t') {
                    return false;
                }
            }
            if (!closed) return false;
        } else if (take_token(s).empty()) {
            return false;
        }
    }
}

asio::awaitable<ApiResult> send_request(const ApiClient& api, const ApiRequest& req) {
    runner::curl_global_once();
    const ApiHttpClient& client = *api.client;
    // The URL as the client serialises it; an unusable one is never sent.
    std::string raw = api_url(api, req.path);
    auto parsed = url::parse_web_url(raw);
    if (auto* e = std::get_if<std::string>(&parsed)) co_return transport_error("builder error", raw, {*e}, true);
    const url::WebUrl& web = std::get<url::WebUrl>(parsed);
    const std::string url = web.href();
    if (web.scheme != "http" && web.scheme != "https")
        co_return transport_error("builder error", url, {"URL scheme is not allowed"}, true);
    if (req.bearer.find_first_of("\r\n") != std::string::npos || req.bearer.find('\0') != std::string::npos)
        co_return transport_error("builder error", url, {"failed to parse header value"}, true);

    CURL* h = client.handles->take();
    if (!h) co_return transport_error("builder error", url, {"the HTTP client could not be created"}, true);
    // Back to the client's handles however the request ends; the handle no
    // longer belongs to a transfer by then.
    struct GiveBack {
        ApiHandles* handles;
        CURL* h;
        ~GiveBack() { handles->give_back(h); }
    } give_back{client.handles.get(), h};
    curl_slist* list = nullptr;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> list_guard(nullptr, curl_slist_free_all);
    auto add = [&](const std::string& line) {
        list = curl_slist_append(list, line.c_str());
        list_guard.release();
        list_guard.reset(list);
    };
    add(fmt::format("user-agent: mendrel-agent/{}", agent_version()));
    add("accept: */*");
    add("authorization: Bearer " + req.bearer);
    add("Expect:");

    Exchange x;
    x.answer.url = url;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime(nullptr, curl_mime_free);
    std::deque<PartCursor> cursors;

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // An https server is never left for plain http on a redirect.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, web.scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(req.timeout.value_or(client.settings.request_timeout)));
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    // The proxy of this client alone: curl would read the environment
    // itself (and not the upper-case HTTP_PROXY).
    auto proxy = client.proxies.for_scheme(web.scheme);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, client.proxies.no_proxy ? client.proxies.no_proxy->c_str() : "");
    // The trusted roots and the client's identity were set once, when the
    // handle was made: setting them again would copy the whole bundle.

    if (req.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (std::holds_alternative<ApiRequest::NoBody>(req.body)) {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        add("Content-Type:");
    } else if (auto* j = std::get_if<ApiRequest::JsonBody>(&req.body)) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(j->text.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, j->text.data());
        if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        add("content-type: application/json");
    } else {
        const auto& parts = std::get<ApiRequest::Multipart>(req.body).parts;
        for (const auto& p : parts)
            if (!valid_media_type(p.content_type))
                co_return transport_error("builder error", url,
                                          {fmt::format("invalid media type of part {}: {}", p.name, p.content_type)},
                                          true);
        mime.reset(curl_mime_init(h));
        for (const auto& p : parts) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            cursors.push_back(PartCursor{p.data, 0});
            curl_mime_name(part, p.name.c_str());
            if (p.file_name) curl_mime_filename(part, p.file_name->c_str());
            curl_mime_type(part, p.content_type.c_str());
            curl_mime_data_cb(part, static_cast<curl_off_t>(p.data.size()), read_part, seek_part, nullptr,
                              &cursors.back());
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    auto rc = static_cast<CURLcode>(co_await client.transfers->perform(h));
    x.answer.status = x.received.status;
    x.answer.headers = std::move(x.received.headers);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && x.error_body_cut)) co_return std::move(x.answer);
    if (rc == CURLE_WRITE_ERROR && x.record_too_big) {
        auto e = transport_error("request or response body error", url,
                                 {fmt::format("the body is larger than {} bytes", kMaxRecordBody)});
        std::get<ClientError::Transport>(e.kind).answered = true;
        co_return e;
    }
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    if (rc == CURLE_TOO_MANY_REDIRECTS || (rc == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0))
        co_return transport_error("error following redirect", url, {cause_of(rc, errbuf)});
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
        co_return transport_error("builder error", url, {cause_of(rc, errbuf)}, true);
    if (x.headers_done) {
        bool ok = x.answer.status >= 200 && x.answer.status <= 299;
        if (!ok) {
            // An error answer whose body broke off: the status stands.
            x.answer.body.clear();
            x.answer.body_failed = true;
            co_return std::move(x.answer);
        }
        co_return transport_error("request or response body error", url, {cause_of(rc, errbuf)});
    }
    co_return transport_error("error sending request", url, {cause_of(rc, errbuf)});
}

std::optional<uint64_t> parse_retry_after(std::string_view v) {
    for (unsigned char c : v)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
    v = trim_ascii_space(v);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // 2^64 or more stays the largest count: a wait far too long, which
        // every loop bounds, never one that wraps round to none.
        if (n > (UINT64_MAX - d) / 10) {
            n = UINT64_MAX;
            continue;
        }
        n = n * 10 + d;
    }
    return n;
}

std::optional<ClientError> check_response(const ApiAnswer& a) {
    if (a.status >= 200 && a.status <= 299) return std::nullopt;
    ClientError::Status s;
    s.status = a.status;
    // The headers first, then the body.
    for (const auto& [name, value] : a.headers) {
        if (ascii_lower(name) == "retry-after") {
            s.retry_after = parse_retry_after(value);
            break;
        }
    }
    std::string text = a.body_failed ? std::string() : utf8::lossy(a.body);
    if (text.size() > kKeptErrorBody) {
        // Cut at a character boundary at most 500 bytes in.
        size_t cut = kKeptErrorBody;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    s.body = std::move(text);
    return ClientError{std::move(s)};
}

ClientError decode_error(const ApiAnswer& answer, std::string_view message) {
    auto e = transport_error("error decoding response body", answer.url, {std::string(message)});
    std::get<ClientError::Transport>(e.kind).answered = true;
    return e;
}

void note_accepted_answer(const ApiClient& api) { api.client->answered.set(api.client->answered.get() + 1); }

}  // namespace mendrel::agent
