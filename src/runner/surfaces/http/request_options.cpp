#include "runner/surfaces/http/request_options.hpp"

#include <cmath>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/vocabulary/api_text/option_checks.hpp"

namespace mendrel::runner {
namespace {

constexpr const char* kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
// request's row: the options it knows and how they are checked.
const ScriptOperation& request_row() { return script_operation(kOpRequest); }

bool present(const json::Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && !it->is_null();
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

}  // namespace

RequestOptionsResult parse_request_options(const json::Json& method, const json::Json& url, const json::Json& opts) {
    RequestOptions out;
    // Method.
    std::string_view m = method.is_string() ? trim_ascii_space(method.get_ref<const std::string&>()) : "";
    if (m.empty()) return operation_text(kOpRequest, " needs an HTTP method (GET, POST, PUT, PATCH, DELETE, HEAD)");
    out.method = ascii_upper(m);
    bool known = false;
    for (const char* k : kMethods) known = known || out.method == k;
    if (!known)
        return fmt::format("{}: unsupported method {} (allowed: GET, POST, PUT, PATCH, DELETE, HEAD)", kOpRequest,
                           quote_text(m));
    // URL.
    std::string_view u = url.is_string() ? trim_ascii_space(url.get_ref<const std::string&>()) : "";
    if (u.empty()) return operation_text(kOpRequest, " needs a URL");
    out.url = std::string(u);
    // Options: checked by request's row (the header fields, body or json,
    // cookies, the timeout), then read.
    if (auto checked = checked_options(request_row(), opts); !checked.ok()) return std::move(checked).error().message;
    if (opts.is_null()) return out;
    bool has_content_type = false;
    if (present(opts, "headers")) {
        for (const auto& [name, value] : opts.at("headers").items()) {
            std::string lower = ascii_lower(name);
            if (lower == "content-type") has_content_type = true;
            out.headers.emplace_back(std::move(lower), value.get<std::string>());
        }
    }
    if (present(opts, "body")) {
        out.body = opts.at("body").get<std::string>();
    } else if (present(opts, "json")) {
        out.body = json::write(opts.at("json"));
        if (!has_content_type) out.headers.emplace_back("content-type", "application/json");
    }
    if (present(opts, "cookies")) out.cookies = opts.at("cookies").get<bool>();
    if (present(opts, "timeout")) {
        // Whole milliseconds: a fraction is cut off, and a time beyond the
        // counter's reach is the longest it holds.
        const auto& t = opts.at("timeout");
        if (t.is_number_unsigned()) {
            out.timeout_ms = t.get<uint64_t>();
        } else if (t.is_number_integer()) {
            out.timeout_ms = static_cast<uint64_t>(t.get<int64_t>());
        } else {
            const double v = std::trunc(t.get<double>());
            out.timeout_ms = v >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                                         : static_cast<uint64_t>(v);
        }
    }
    return out;
}

std::variant<url::WebUrl, std::string> check_request_url(std::string_view base, std::string_view url_text) {
    std::optional<url::WebUrlResult> parsed;
    if (!base.empty()) {
        auto b = url::parse_web_url(base);
        if (auto* bu = std::get_if<url::WebUrl>(&b)) {
            auto joined = url::parse_web_url(url_text, bu);
            if (std::holds_alternative<url::WebUrl>(joined)) parsed = std::move(joined);
        }
    }
    if (!parsed) parsed = url::parse_web_url(url_text);
    if (auto* e = std::get_if<std::string>(&*parsed)) return fmt::format("invalid URL {}: {}", quote_text(url_text), *e);
    auto& u = std::get<url::WebUrl>(*parsed);
    if (u.scheme != "http" && u.scheme != "https")
        return fmt::format("{}: unsupported URL scheme {} (only http and https are allowed)", kOpRequest, quote_text(u.scheme));
    return std::move(u);
}

}  // namespace mendrel::runner
