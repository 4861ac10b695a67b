#include "runner/engines/proxy/url.hpp"

#include "core/web_url.hpp"

namespace mendrel::url {

std::optional<UrlParts> parse_absolute(std::string_view text) {
    auto parsed = parse_web_url(text);
    auto* url = std::get_if<WebUrl>(&parsed);
    if (!url) return std::nullopt;
    return UrlParts{url->scheme, url->host, url->port};
}

std::optional<std::string> origin_of(std::string_view text) {
    auto url = parse_absolute(text);
    if (!url) return std::nullopt;
    const auto& s = url->scheme;
    if (s != "http" && s != "https" && s != "ws" && s != "wss" && s != "ftp") return std::string("null");
    std::string out = s + "://" + url->host.value_or("");
    if (url->port) out += ":" + std::to_string(*url->port);
    return out;
}

}  // namespace mendrel::url
