// The upstream proxy taken from the environment when the configuration
// names none: upper-case names first, a blank one does not fall back.

#include "platform/proxy_env.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/env_guard.hpp"

namespace mendrel::platform {
namespace {

using test::EnvGuard;

TEST(ProxySettingsFromEnv, Sources) {
    EnvGuard env{{"HTTPS_PROXY", std::nullopt}, {"https_proxy", "http://lower:1"}, {"HTTP_PROXY", "  "},
                 {"http_proxy", "http://ignored:2"}, {"NO_PROXY", "a,, b ,localhost"}, {"no_proxy", std::nullopt}};
    auto s = proxy_settings_from_env(std::nullopt, std::nullopt);
    ASSERT_TRUE(s.https);
    EXPECT_EQ(s.https->host, "lower");
    EXPECT_FALSE(s.http);  // a blank upper-case variable does not fall back
    EXPECT_EQ(s.bypass, (std::vector<std::string>{"a", "b", "localhost", "localhost", "127.0.0.0/8", "::1"}));

    auto cfg = proxy_settings_from_env(std::string("http://cfg:9"), std::vector<std::string>{"x", ""});
    EXPECT_EQ(cfg.https, cfg.http);
    EXPECT_EQ(cfg.https->host, "cfg");
    EXPECT_EQ(cfg.bypass, (std::vector<std::string>{"x", "localhost", "127.0.0.0/8", "::1"}));

    env.set("https_proxy", "http://u:topsecret@bad/path");
    try {
        proxy_settings_from_env(std::nullopt, std::nullopt);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.display().find("topsecret"), std::string::npos);
        EXPECT_TRUE(e.display().starts_with("proxy http://u:***@bad/path: give")) << e.display();
    }
}

}  // namespace
}  // namespace mendrel::platform
