#pragma once
// Which host a URL or an allowHosts entry names, and whether a host lies
// inside a list of allowed hosts. Plain text routines: no URL parser, no
// name resolution, no punycode.

#include <string>
#include <string_view>
#include <vector>

namespace mendrel::documents {

// The host of a URL ("scheme://user@host:port/path"), user information up
// to the last "@" and the port dropped, an IPv6 literal without brackets;
// a text without "://" unchanged. Case is kept; may be empty.
std::string url_host(std::string_view text);

// Whether an entry of `allow_hosts` admits `host`: both sides trimmed of
// white space and trailing dots and compared in ASCII lower case; "*.d"
// admits proper subdomains of d at any depth, never d itself.
bool host_in_allow_hosts(const std::vector<std::string>& allow_hosts, std::string_view host);

}  // namespace mendrel::documents
