/*
 * Checks what a script passes to a request and turns it into a `RequestOptions`, or into a message
 * at the first thing it refuses. `parse_request_options` takes the method, then the URL text, then
 * the options, and leaves the URL unparsed. `check_request_url` resolves such a text, against a
 * base where there is one, and accepts only http and https. The header checks look at one name or
 * value at a time.
 */
#include "runner/http/request_options.hpp"

#include <cmath>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "runner/vocabulary/option_checks.hpp"
#include "runner/vocabulary/script_operations.hpp"

namespace mendrel::runner {
namespace {

constexpr const char* kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
// request's row: the options it knows and how they are checked.
const ScriptOperation& request_row() { return script_operation(kOpRequest); }

// An option set to null counts as not given, so `{"body": null, "json": 1}` is not a conflict.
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

// Accepts the token characters of HTTP: ASCII letters, digits and the marks below. Spaces, colons
// and bytes outside ASCII are refused.
bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    static constexpr std::string_view kTokenExtra = "!#$%&'*+-.^_`|~";
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  kTokenExtra.find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// Refuses control characters except tab, so a value cannot hold a CR or LF and start a header line
// of its own. The loop variable is unsigned so that bytes from 0x80 up pass instead of comparing
// as negative.
bool valid_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// Compares exactly, so the name must already be in lower case.
bool header_reserved(std::string_view n) {
    return n == "host" || n == "content-length" || n == "transfer-encoding" || n == "connection" ||
           n.starts_with("proxy-");
}

RequestOptionsResult parse_request_options(const json::Json& method, const json::Json& url, const json::Json& opts) {
    RequestOptions out;
    // Method.
    std::string_view m = method.is_string() ? trim_ascii_space(method.get_ref<const std::string&>()) : "";
    // A method that is not a string was turned into an empty one above, so both cases end here.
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
    // Options.
    if (auto checked = checked_options(request_row(), opts); !checked.ok()) return std::move(checked).error().message;
    if (opts.is_null()) return out;
    bool has_content_type = false;
    if (present(opts, "headers")) {
        const auto& headers = opts.at("headers");
        if (!headers.is_object()) return operation_text(kOpRequest, ": headers must be an object of string values");
        for (const auto& [name, value] : headers.items()) {
            if (!value.is_string()) return fmt::format("{}: header {} value must be a string", kOpRequest, quote_text(name));
            if (!valid_header_name(name)) return fmt::format("{}: invalid header name {}", kOpRequest, quote_text(name));
            // The lowered name serves the reserved test, the content type test and the stored
            // header, so "Content-Type" and "content-type" act alike.
            std::string lower = ascii_lower(name);
            if (header_reserved(lower))
                return fmt::format("{}: header {} is set by the runner, not the script", kOpRequest, quote_text(name));
            const auto& text = value.get_ref<const std::string&>();
            if (!valid_header_value(text)) return fmt::format("{}: invalid value for header {}", kOpRequest, quote_text(name));
            if (lower == "content-type") has_content_type = true;
            out.headers.emplace_back(std::move(lower), text);
        }
    }
    bool has_body = present(opts, "body");
    bool has_json = present(opts, "json");
    if (has_body && has_json) return operation_text(kOpRequest, ": pass body or json, not both");
    if (has_body) {
        const auto& body = opts.at("body");
        if (!body.is_string()) return operation_text(kOpRequest, ": body must be a string");
        out.body = body.get<std::string>();
    } else if (has_json) {
        out.body = json::write(opts.at("json"));
        // The default type is added only when the script named none, which is why the headers are
        // read before the body.
        if (!has_content_type) out.headers.emplace_back("content-type", "application/json");
    }
    if (present(opts, "cookies")) {
        // `get<bool>` throws on a value of another type, so the row's check has to come first.
        if (auto refused = check_option_in_place(request_row(), "cookies", opts)) return std::move(refused->message);
        out.cookies = opts.at("cookies").get<bool>();
    }
    if (present(opts, "timeout")) {
        const auto& t = opts.at("timeout");
        static const std::string kBad = operation_text(kOpRequest, ": timeout must be a non-negative number of milliseconds");
        // `is_number_integer` is also true for unsigned values, so this test comes first: a number
        // above the int64 range would not survive the signed branch.
        if (t.is_number_unsigned()) {
            out.timeout_ms = t.get<uint64_t>();
        } else if (t.is_number_integer()) {
            int64_t v = t.get<int64_t>();
            if (v < 0) return kBad;
            out.timeout_ms = static_cast<uint64_t>(v);
        } else if (t.is_number_float()) {
            double v = t.get<double>();
            if (!std::isfinite(v) || v < 0) return kBad;
            // Fractions are dropped: 1500.9 becomes 1500.
            v = std::trunc(v);
            // As a double this literal is 2^64, one past the largest uint64_t. Casting such a
            // value is undefined, so it gives the maximum instead.
            out.timeout_ms = v >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                                         : static_cast<uint64_t>(v);
        } else {
            return kBad;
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
    // Reached without a base, with a base that does not parse, or when joining failed; the error
    // then speaks of the text on its own.
    if (!parsed) parsed = url::parse_web_url(url_text);
    if (auto* e = std::get_if<std::string>(&*parsed)) return fmt::format("invalid URL {}: {}", quote_text(url_text), *e);
    auto& u = std::get<url::WebUrl>(*parsed);
    if (u.scheme != "http" && u.scheme != "https")
        return fmt::format("{}: unsupported URL scheme {} (only http and https are allowed)", kOpRequest, quote_text(u.scheme));
    return std::move(u);
}

}  // namespace mendrel::runner
