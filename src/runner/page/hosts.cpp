#include "runner/page/hosts.hpp"

#include "runner/page/helpers.hpp"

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

}  // namespace mendrel::runner
