// The process's environment as the areas above read it: a text that is no
// UTF-8 counts as unset, and a value that need not be text comes as it is.

#include "platform/env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/env_guard.hpp"

namespace mendrel::platform {
namespace {

TEST(Env, TextIsReadOnlyWhenItIsUtf8) {
    test::EnvGuard guard{{"MENDREL_TEST_ENV_TEXT", std::string("v\xC3\xA9")}};
    EXPECT_EQ(env("MENDREL_TEST_ENV_TEXT"), "v\xC3\xA9");
    EXPECT_EQ(env_bytes("MENDREL_TEST_ENV_TEXT"), "v\xC3\xA9");
    guard.set("MENDREL_TEST_ENV_TEXT", std::string("bad\xFF"));
    EXPECT_EQ(env("MENDREL_TEST_ENV_TEXT"), std::nullopt);
    EXPECT_EQ(env_bytes("MENDREL_TEST_ENV_TEXT"), "bad\xFF");
    guard.set("MENDREL_TEST_ENV_TEXT", std::string());
    EXPECT_EQ(env("MENDREL_TEST_ENV_TEXT"), "");
    guard.set("MENDREL_TEST_ENV_TEXT", std::nullopt);
    EXPECT_EQ(env("MENDREL_TEST_ENV_TEXT"), std::nullopt);
    EXPECT_EQ(env_bytes("MENDREL_TEST_ENV_TEXT"), std::nullopt);
}

}  // namespace
}  // namespace mendrel::platform
