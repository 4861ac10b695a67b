#include "runner/page/helpers.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "runner/page/hosts.hpp"

namespace mendrel::runner {

bool check_navigation_url(const std::vector<std::string>& allow_hosts, std::string_view text) {
    auto url = url::parse_absolute(text);
    if (!url || url->scheme.empty()) return false;
    const auto& s = url->scheme;
    if (s == "about" || s == "data" || s == "blob" || s == "javascript" || s == "chrome-error") return true;
    if (s == "http" || s == "https" || s == "ws" || s == "wss") {
        if (!url->host || url->host->empty()) return false;
        return host_allowed(allow_hosts, *url->host);
    }
    return false;
}

std::string normalize_host(std::string_view text) {
    std::string_view t = trim_unicode_space(text);
    while (t.ends_with('.')) t.remove_suffix(1);
    std::string h(t);
    for (char& c : h)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (h.starts_with('[')) {
        auto close = h.find(']');
        return close == std::string::npos ? h.substr(1) : h.substr(1, close - 1);
    }
    auto colon = h.find(':');
    if (colon == std::string::npos) return h;
    if (h.find(':', colon + 1) != std::string::npos) return h;
    for (size_t i = colon + 1; i < h.size(); ++i)
        if (h[i] < '0' || h[i] > '9') return h;
    return h.substr(0, colon);
}

std::string url_host(std::string_view text) {
    auto url = url::parse_absolute(text);
    if (url && url->host && !url->host->empty()) return *url->host;
    return std::string(text);
}

std::string json_str_field(const json::Json& value, const char* name) {
    if (!value.is_object()) return "";
    auto it = value.find(name);
    return it != value.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    std::string_view rest = text;
    while (true) {
        rest = trim_unicode_space(rest);
        if (rest.empty()) break;
        // The next piece ends where trimming its tail would change it.
        size_t i = 0;
        while (i < rest.size()) {
            size_t next = i + 1;
            while (next < rest.size() && (static_cast<unsigned char>(rest[next]) & 0xC0) == 0x80) ++next;
            if (trim_unicode_space(rest.substr(i, next - i)).empty()) break;
            i = next;
        }
        if (!out.empty()) out += ' ';
        out += rest.substr(0, i);
        rest.remove_prefix(i);
    }
    return out;
}

std::string page_script_error(const json::Json& details) {
    std::string text;
    const json::Json* desc = nullptr;
    if (details.is_object() && details.contains("exception") && details["exception"].is_object()) {
        auto it = details["exception"].find("description");
        if (it != details["exception"].end() && it->is_string()) desc = &*it;
    }
    if (desc) {
        text = desc->get<std::string>();
    } else if (details.is_object() && details.contains("text") && details["text"].is_string()) {
        text = details["text"].get<std::string>();
    } else {
        text = "exception";
    }
    auto nl = text.find('\n');
    if (nl == std::string::npos) return text;
    text.resize(nl);
    if (text.ends_with('\r')) text.pop_back();
    return text;
}

std::string format_seconds(uint64_t seconds, uint32_t nanos) {
    double v = static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
    return fmt::format("{:.1f}s", v);
}

}  // namespace mendrel::runner
