#pragma once
// Parsing a URL, alone or against a base, into its serialised form the way
// browsers do (WHATWG URL): lower-case scheme and host, default port
// dropped, dot segments removed, characters outside the allowed sets
// percent-encoded. Failures carry the parser's short description ("relative
// URL without a base", "invalid port number", ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mendrel::url {

struct Url {
    std::string href;                 // the whole serialised URL
    std::string scheme;               // lower case, without ':'
    std::optional<std::string> host;  // serialised (IPv6 in brackets); none for opaque URLs
    std::optional<uint16_t> port;     // none when absent or the scheme's default
    bool special = false;             // http, https, ws, wss, ftp, file
    bool opaque = false;              // "cannot be a base" (data:, about:blank, ...)
    // Parts of a hierarchical URL, serialised.
    std::string userinfo;  // "user:pass" or empty
    std::string path;      // begins with '/' for hierarchical URLs
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

struct UrlResult {
    std::optional<Url> url;
    std::string error;  // set when url is none
};

// `input` parsed alone (base none) or resolved against `base`.
UrlResult parse_url(std::string_view input, const Url* base = nullptr);

// The port a URL's connection uses: its own, else the scheme's default
// (0 when the scheme has none).
uint16_t effective_port(const Url& url);

}  // namespace mendrel::url
