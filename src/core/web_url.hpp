#pragma once
// A whole URL as browsers parse it (the WHATWG URL Standard's basic parser):
// relative references resolved against a base, every part normalised and
// percent-encoded, and serialised back to its normalised text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mendrel::url {

struct WebUrl {
    std::string scheme;  // lower case, without the ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised; IPv6 in brackets
    std::optional<uint16_t> port;     // none when absent or the scheme's default
    // Path segments; an opaque path (such as "blank" of "about:blank") is
    // the one element when `opaque_path` is set.
    std::vector<std::string> path;
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    // The normalised text of the URL.
    std::string href() const;
};

// The URL, or the parser's error text ("relative URL without a base",
// "empty host", "invalid port number", ...).
using WebUrlResult = std::variant<WebUrl, std::string>;

WebUrlResult parse_web_url(std::string_view input, const WebUrl* base = nullptr);

}  // namespace mendrel::url
