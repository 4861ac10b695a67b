#pragma once
// Every proxy variable cleared while a case test runs, so that its uploads
// and its browser go straight to the test's own listeners.

#include <optional>

#include "support/env_guard.hpp"

namespace mendrel::test {

struct NoProxyEnv {
    EnvGuard env{{"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt},
                 {"http_proxy", std::nullopt},  {"ALL_PROXY", std::nullopt},   {"all_proxy", std::nullopt},
                 {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
};

}  // namespace mendrel::test
