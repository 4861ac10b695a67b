#pragma once
// The upstream proxy the system gives the agent: the configured one, else
// HTTPS_PROXY, HTTP_PROXY and NO_PROXY of the environment.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proxy_settings.hpp"

namespace mendrel::platform {

// The configured proxy (when present and not blank; the environment is then
// not read) or HTTPS_PROXY / HTTP_PROXY; the configured bypass list or
// NO_PROXY. Throws mendrel::Error with the proxy message.
ProxySettings proxy_settings_from_env(const std::optional<std::string>& proxy,
                                      const std::optional<std::vector<std::string>>& no_proxy);

// The variable by its upper-case name, else its lower-case name; blank counts
// as unset (and does not fall back).
std::optional<std::string> proxy_env_var(std::string_view upper_name);

}  // namespace mendrel::platform
