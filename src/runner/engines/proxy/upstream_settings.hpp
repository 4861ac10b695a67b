#pragma once
// The upstream proxy settings every run's guard proxy reads: the agent's
// own record, built from the configuration.

#include "core/proxy_settings.hpp"

namespace mendrel::runner {

using mendrel::ProxyEndpoint;
using mendrel::ProxySettings;

}  // namespace mendrel::runner
