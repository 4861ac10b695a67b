#pragma once
// The one rule that decides whether a host is on an allowed-host list (the
// test's allowHosts, the hosts of its HTTP authentication record).

#include <string>
#include <string_view>
#include <vector>

namespace mendrel::runner {

// Entries are host names compared whole, or "*." and a domain, which admits
// the domain's subdomains but not the domain itself. Entries are used as
// given (already normalized); the host is normalized first.
bool host_allowed(const std::vector<std::string>& allowed_hosts, std::string_view host);

}  // namespace mendrel::runner
