#pragma once
// The parts of an absolute URL that origin and host checks need, parsed the
// way browsers do (WHATWG URL): lower-cased scheme, hosts of special schemes
// normalised (IDNA to ASCII, IPv4 canonical, IPv6 compressed in brackets),
// default ports dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mendrel::url {

struct UrlParts {
    std::string scheme;               // lower case, without the ':'
    std::optional<std::string> host;  // serialised; IPv6 in brackets
    std::optional<uint16_t> port;     // none when absent or the default
};

// None when the text is not an absolute URL (or its host is invalid).
std::optional<UrlParts> parse_absolute(std::string_view text);

// "scheme://host[:port]" for http(s)/ws(s)/ftp URLs, "null" for an opaque
// origin; none when the text does not parse.
std::optional<std::string> origin_of(std::string_view text);

}  // namespace mendrel::url
