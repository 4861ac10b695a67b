#include "runner/engines/proxy/allowed_hosts.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "runner/engines/proxy/url.hpp"
#include "core/web_url.hpp"

namespace mendrel::runner {

bool host_allowed(const std::vector<std::string>& allowed_hosts, std::string_view raw) {
    const std::string host = normalize_host(raw);
    if (host.empty()) return false;
    for (const auto& entry : allowed_hosts) {
        if (entry.size() >= 2 && entry.starts_with("*.")) {
            std::string_view domain = std::string_view(entry).substr(2);
            if (host.size() > domain.size() && host.ends_with(domain) &&
                host[host.size() - domain.size() - 1] == '.')
                return true;
        } else if (entry == host) {
            return true;
        }
    }
    return false;
}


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

std::vector<std::string> normalize_host_list(std::string_view start_url, const std::vector<std::string>& hosts) {
    std::vector<std::string> out;
    for (const auto& host : hosts) {
        std::string normalized = normalize_host(host);
        if (!normalized.empty()) out.push_back(std::move(normalized));
    }
    if (!start_url.empty()) {
        auto parsed = url::parse_web_url(start_url);
        if (const auto* u = std::get_if<url::WebUrl>(&parsed); u && u->host && !u->host->empty()) {
            std::string normalized = normalize_host(*u->host);
            if (!normalized.empty()) out.push_back(std::move(normalized));
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace mendrel::runner
