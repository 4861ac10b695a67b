#include "runner/surfaces/http/http_exec.hpp"

#include <curl/curl.h>

#include <algorithm>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "runner/mask/door_received_bytes.hpp"
#include "runner/mask/secrets.hpp"
#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/utf8_lossy.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/engines/proxy/allowed_hosts.hpp"
#include "runner/engines/proxy/guard_proxy.hpp"
#include "runner/vocabulary/api_text/header_fields.hpp"
#include "runner/surfaces/http/transfer.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;

namespace {

// Visible ASCII and tabs.
bool visible_ascii(std::string_view v) {
    for (unsigned char c : v)
        if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
    return true;
}

uint64_t ms_between(Clock::time_point from, Clock::time_point to) {
    if (to <= from) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// One hop handed to the blocking client.
struct Hop {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    uint64_t timeout_ms = 0;
    std::string proxy;
    std::optional<std::string> roots_pem;
    // The body bytes read: those kept, and past them as far as masking
    // reads across the cut (in UTF-16, twice as many bytes), counted in
    // what escapes decode to: `past_units` of that past the kept bytes.
    size_t body_limit = kKeptBodyBytes;
    size_t past_units = 0;
};

// How far past the kept bytes a body is read at most while what it holds
// there decodes to fewer units than masking reads across the cut (a value
// padded with zeros): memory stays bounded.
constexpr size_t kMostPaddingRead = 4 * 1024 * 1024;

struct HopAnswer {
    enum class Kind { Final, Redirect, Error, Setup, Aborted } kind = Kind::Error;
    std::string error;
    uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names as received
    std::optional<std::string> location;
    std::string body;
    uint64_t received = 0;
};

// What the callbacks of one transfer see.
struct Transfer {
    HopAnswer answer;  // its status and headers are taken from `received` at the end
    ReceivedHeaders received;
    bool in_headers = true;
    bool redirect = false;
    bool body_full = false;
    size_t body_limit = kKeptBodyBytes;
    size_t past_units = 0;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t len = size * n;
    auto& a = t.answer;
    switch (take_header_line(t.received, std::string_view(data, len))) {
        case HeaderLine::status:
            // A new response (after interim 1xx ones): start over.
            a.location.reset();
            t.in_headers = true;
            break;
        case HeaderLine::end: {
            const uint16_t status = t.received.status;
            if (status >= 100 && status < 200) break;
            t.in_headers = false;
            if (status >= 300 && status <= 399 && a.location && visible_ascii(*a.location)) {
                // A redirect we follow: its body is never read.
                t.redirect = true;
                return 0;
            }
            break;
        }
        case HeaderLine::field: {
            const auto& [name, value] = t.received.headers.back();
            if (!a.location && ascii_lower(name) == "location") a.location = value;
            break;
        }
        case HeaderLine::other: break;
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t len = size * n;
    auto& a = t.answer;
    a.received = a.received > UINT64_MAX - len ? UINT64_MAX : a.received + len;
    size_t taken = 0;
    for (;;) {
        const size_t room = t.body_limit - a.body.size();
        const size_t take = std::min(room, len - taken);
        a.body.append(data + taken, take);
        taken += take;
        if (a.body.size() < t.body_limit) return len;
        // Read on while what stands past the kept bytes is padding, as
        // far as kMostPaddingRead; then the rest of the body is not read.
        const bool enough = t.past_units == 0 || a.body.size() >= kKeptBodyBytes + kMostPaddingRead ||
                            decoded_reach(a.body, kKeptBodyBytes, t.past_units) < a.body.size();
        if (enough) {
            t.body_full = true;
            return 0;
        }
        t.body_limit = std::min(kKeptBodyBytes + kMostPaddingRead, a.body.size() + 64 * 1024);
        if (taken == len) return len;
    }
}

// Runs one hop on the transfer thread; abandoning the wait removes it.
asio::awaitable<HopAnswer> run_hop(Transfers& transfers, Hop hop) {
    curl_global_once();
    HopAnswer setup;
    setup.kind = HopAnswer::Kind::Setup;
    CURL* h = curl_easy_init();
    if (!h) {
        setup.error = "http client: the HTTP client could not be created";
        co_return setup;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> guard(h, curl_easy_cleanup);
    curl_slist* list = nullptr;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> list_guard(nullptr, curl_slist_free_all);
    auto add = [&](const std::string& line) {
        list = curl_slist_append(list, line.c_str());
        list_guard.release();
        list_guard.reset(list);
    };
    bool has_content_type = false;
    bool has_expect = false;
    for (const auto& [name, value] : hop.headers) {
        // An empty value needs curl's "name;" form, else the header is dropped.
        add(value.empty() ? name + ";" : name + ": " + value);
        if (name == "content-type") has_content_type = true;
        if (name == "expect") has_expect = true;
    }
    // No form content type the script did not choose, and no waiting for
    // "100 Continue".
    if (hop.body && !has_content_type) add("Content-Type:");
    if (!has_expect) add("Expect:");

    Transfer t;
    t.body_limit = hop.body_limit;
    t.past_units = hop.past_units;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (CURLcode rc = curl_easy_setopt(h, CURLOPT_PROXY, hop.proxy.c_str()); rc != CURLE_OK) {
        setup.error = fmt::format("proxy: {}", curl_easy_strerror(rc));
        co_return setup;
    }
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<uint64_t>(hop.timeout_ms, LONG_MAX)));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (hop.roots_pem) {
        curl_blob blob{const_cast<char*>(hop.roots_pem->data()), hop.roots_pem->size(), CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (hop.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "GET" && !hop.body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        if (hop.body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, hop.body->data());
        } else if (hop.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, "");
        }
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    auto rc = static_cast<CURLcode>(co_await transfers.perform(h));
    HopAnswer a = std::move(t.answer);
    a.status = t.received.status;
    a.headers = std::move(t.received.headers);
    if (t.redirect) {
        a.kind = HopAnswer::Kind::Redirect;
    } else if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.body_full)) {
        a.kind = HopAnswer::Kind::Final;
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
        a.kind = HopAnswer::Kind::Aborted;
        a.error = "aborted";
    } else {
        a.kind = HopAnswer::Kind::Error;
        if (rc == CURLE_OPERATION_TIMEDOUT)
            a.error = "request timed out";
        else
            a.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
    co_return a;
}

// The port a URL's connection uses: its own, else the scheme's default.
uint16_t effective_port(const url::WebUrl& u) {
    if (u.port) return *u.port;
    return u.scheme == "https" ? 443 : u.scheme == "http" ? 80 : 0;
}

bool same_origin(const url::WebUrl& a, const url::WebUrl& b) {
    return a.scheme == b.scheme && ascii_lower(a.host.value_or("")) == ascii_lower(b.host.value_or("")) &&
           effective_port(a) == effective_port(b);
}

}  // namespace

std::optional<std::string> cookie_pairs(const json::Json& answer) {
    const json::Json* cookies = json::member(answer, "cookies");
    if (!cookies || !cookies->is_array()) return std::nullopt;
    std::string out;
    for (const auto& c : *cookies) {
        const std::string* name = json::string_member(c, "name");
        const std::string* value = json::string_member(c, "value");
        if (!name || name->empty() || !value) continue;
        if (!out.empty()) out += "; ";
        out += *name + "=" + *value;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

CookieSource page_cookie_source(std::shared_ptr<const Page> page) {
    return [page](std::string address) -> asio::awaitable<StepResult<std::optional<std::string>>> {
        json::Json params = json::Json::object();
        params["urls"] = json::Json::array({address});
        auto answer = co_await page_command(*page, Cdp::network_get_cookies, std::move(params));
        if (!answer.ok()) co_return std::move(answer).error();
        co_return cookie_pairs(answer.value());
    };
}

namespace {

// One end instant for the whole call, from `now`: every hop gets only what
// is left of it. None when nothing is left.
std::optional<Clock::time_point> request_end(const RequestOptions& options, const RequestInputs& in,
                                             Clock::time_point now) {
    const uint64_t remaining = ms_between(now, in.deadline);
    const uint64_t budget = std::min(remaining, options.timeout_ms);
    if (budget == 0) return std::nullopt;
    return now + std::chrono::milliseconds(static_cast<int64_t>(std::min<uint64_t>(budget, INT64_MAX / 1000000)));
}

// The script's headers for one hop: credentials go only where the first
// URL's origin is.
std::vector<std::pair<std::string, std::string>> hop_headers(const RequestOptions& options, bool first_origin) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : options.headers) {
        if (!first_origin && (name == "authorization" || name == "cookie" || name == "proxy-authorization")) continue;
        headers.emplace_back(name, value);
    }
    return headers;
}

// Adds the page's cookies for `href` to the hop's cookie header (after a
// cookie the script set itself); the failure's text, masked, when the page
// could not say them.
asio::awaitable<std::optional<std::string>> add_page_cookies(std::vector<std::pair<std::string, std::string>>& headers,
                                                             const RequestInputs& in, const std::string& href) {
    auto got = co_await in.cookies(href);
    if (!got.ok()) {
        const auto& err = got.error();
        co_return err.message.empty() ? std::string("aborted") : TextMasker::whole(in.secrets, err.message).take();
    }
    const auto& pairs = got.value();
    if (!pairs || pairs->empty()) co_return std::nullopt;
    std::string value = *pairs;
    for (const auto& [name, v] : headers) {
        if (name == "cookie") {
            if (!v.empty() && visible_ascii(v)) value = v + "; " + *pairs;
            break;
        }
    }
    if (valid_header_value(value)) {
        std::erase_if(headers, [](const auto& p) { return p.first == "cookie"; });
        headers.emplace_back("cookie", std::move(value));
    }
    co_return std::nullopt;
}

// Where a redirect goes, followed here under the host guard; the call's
// outcome instead when it is not followed.
std::variant<url::WebUrl, RequestOutcome> redirect_target(const HopAnswer& a, const url::WebUrl& current,
                                                          const std::string& current_href, const RequestInputs& in,
                                                          int hop, Clock::time_point start) {
    if (hop == kMaxRedirects)
        return RequestFailed{current_href, fmt::format("too many redirects (more than {})", kMaxRedirects),
                             ms_between(start, Clock::now())};
    auto next = url::parse_web_url(*a.location, &current);
    if (auto* e = std::get_if<std::string>(&next))
        return RequestFailed{current_href, fmt::format("invalid redirect Location {}: {}", quote_text(*a.location), *e),
                             ms_between(start, Clock::now())};
    auto& target = std::get<url::WebUrl>(next);
    const std::string target_href = target.href();
    if ((target.scheme != "http" && target.scheme != "https") || !check_navigation_url(in.allow_hosts, target_href))
        return RequestBlocked{true, target_href, url_host(target_href)};
    return std::move(target);
}

// The final response as the script sees it: its headers and body masked.
HttpResponse final_response(const HopAnswer& a, const RequestInputs& in, const std::string& href,
                            const std::string& method, Clock::time_point start) {
    HttpResponse r;
    std::string content_types;  // every Content-Type sent, as fetch reads them
    for (const auto& [name, value] : a.headers) {
        // Not UTF-8: read as Latin-1, as the browser reads it, once
        // masked in its bytes.
        const BytesSource header{BytesReading::utf8_or_latin1};
        std::string v = received_text(in.secrets, value, header);
        // The name too: a server may echo a secret in it. Masked as sent,
        // then lower-cased outside the masks, then masked again for a value
        // the lower-casing makes (one sent lower-cased).
        const std::string key =
            redact_lowered(in.secrets, lower_outside_masks(in.secrets, received_text(in.secrets, name, header)));
        auto [it, inserted] = r.headers.try_emplace(key, v);
        if (!inserted) it->second += ", " + v;
        if (ascii_lower(name) == "content-type") content_types += (content_types.empty() ? "" : ", ") + value;
    }
    r.text = kept_body_text(in.secrets, a.body, content_type_charset(content_types));
    r.received_bytes = a.received;
    r.duration_ms = ms_between(start, Clock::now());
    r.status = a.status;
    r.ok = a.status >= 200 && a.status <= 299;
    r.url = TextMasker::whole(in.secrets, href).take();
    r.method = method;
    return r;
}

}  // namespace

asio::awaitable<RequestOutcome> http_request(RequestOptions options, RequestInputs in) {
    auto checked = check_request_url(in.base, options.url);
    if (auto* e = std::get_if<std::string>(&checked)) co_return RequestInvalid{*e};
    url::WebUrl first = std::get<url::WebUrl>(std::move(checked));
    const std::string first_href = first.href();
    if (!check_navigation_url(in.allow_hosts, first_href)) co_return RequestBlocked{false, first_href, url_host(first_href)};
    const std::optional<Clock::time_point> end = request_end(options, in, Clock::now());
    if (!end) co_return RequestFailed{first_href, "request timed out", 0};
    // The guard proxy for every scheme; nothing from the environment.
    const std::string proxy = "http://" + authority_text(in.proxy.address().to_string(), in.proxy.port());
    auto transfers = in.transfers ? in.transfers : Transfers::shared();
    const auto start = Clock::now();
    url::WebUrl current = first;
    std::string current_href = first_href;
    std::string method = options.method;
    std::optional<std::string> body = options.body;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        auto headers = hop_headers(options, same_origin(current, first));
        if (options.cookies && in.cookies) {
            if (auto failed = co_await add_page_cookies(headers, in, current_href))
                co_return RequestFailed{current_href, std::move(*failed), ms_between(start, Clock::now())};
        }
        // Sent with what is left of the budget.
        const uint64_t left = ms_between(Clock::now(), *end);
        if (left == 0) co_return RequestFailed{current_href, "request timed out", ms_between(start, Clock::now())};
        Hop h{method, current_href, std::move(headers), body, left, proxy, in.trusted_roots_pem,
              kKeptBodyBytes + 2 * mask_overlap(in.secrets), 2 * mask_overlap(in.secrets)};
        HopAnswer a = co_await run_hop(*transfers, std::move(h));
        switch (a.kind) {
            case HopAnswer::Kind::Setup: co_return RequestInvalid{a.error};
            case HopAnswer::Kind::Error:
            case HopAnswer::Kind::Aborted:
                co_return RequestFailed{current_href, TextMasker::whole(in.secrets, a.error).take(), ms_between(start, Clock::now())};
            case HopAnswer::Kind::Redirect: {
                auto next = redirect_target(a, current, current_href, in, hop, start);
                if (auto* outcome = std::get_if<RequestOutcome>(&next)) co_return std::move(*outcome);
                if ((a.status == 301 || a.status == 302 || a.status == 303) && method != "GET" && method != "HEAD") {
                    method = "GET";
                    body.reset();
                }
                current = std::get<url::WebUrl>(std::move(next));
                current_href = current.href();
                continue;
            }
            case HopAnswer::Kind::Final: break;
        }
        co_return final_response(a, in, current_href, method, start);
    }
    co_return RequestFailed{current_href, fmt::format("too many redirects (more than {})", kMaxRedirects),
                            ms_between(start, Clock::now())};
}

std::string kept_body_text(const Secrets& secrets, std::string_view body, std::string_view charset) {
    return received_text(secrets, body, BytesSource{BytesReading::lossy_utf8, charset, kKeptBodyBytes});
}

json::Json http_response_json(const HttpResponse& r) {
    json::Json headers = json::Json::object();
    for (const auto& [k, v] : r.headers) headers[k] = v;
    return json::Json{{"url", r.url},   {"method", r.method}, {"status", r.status},
                      {"ok", r.ok},     {"headers", headers}, {"text", r.text},
                      {"durationMs", r.duration_ms}};
}

std::string request_blocked_message(const RequestBlocked& b) {
    return b.redirected ? fmt::format("host guard: request redirected to {} which is outside allowHosts", b.host)
                        : fmt::format("host guard: request to {} is outside allowHosts", b.host);
}

std::string request_failed_message(const std::string& method, const RequestFailed& f, const Secrets& secrets) {
    return fmt::format("{} {}: {}", method, cut_text(TextMasker::whole(secrets, f.url).take()), f.error);
}

}  // namespace mendrel::runner
