#pragma once
// The one rule that decides whether a host is on an allowed-host list (the
// test's allowHosts, the hosts of its HTTP authentication record), and the
// reading of hosts from URLs it is applied to.

#include <string>
#include <string_view>
#include <vector>

namespace mendrel::runner {

// Entries are host names compared whole, or "*." and a domain, which admits
// the domain's subdomains but not the domain itself. Entries are used as
// given (already normalized); the host is normalized first.
bool host_allowed(const std::vector<std::string>& allowed_hosts, std::string_view host);

// Whether a page may open `url`: about, data, blob, javascript and
// chrome-error addresses always; http(s) and ws(s) when their host is
// allowed; nothing else.
bool check_navigation_url(const std::vector<std::string>& allow_hosts, std::string_view url);

// A host as the allow-list compares it: trimmed, trailing dots dropped,
// lower-cased, brackets and a numeric port removed.
std::string normalize_host(std::string_view host);

// The host of an absolute URL; the text itself when it has none.
std::string url_host(std::string_view url);

// Each host normalized (empty ones dropped), plus the start URL's host when
// it has one; sorted, without repeats.
std::vector<std::string> normalize_host_list(std::string_view start_url, const std::vector<std::string>& hosts);

}  // namespace mendrel::runner
