#pragma once
// The agent's real-browser test program: the browser its run engines
// launch, and the script engine, initialised once before any test starts a
// run, with scripts running in hosts of the built agent. Every test file of
// that program includes this (which also makes it one of that program's
// sources); the registration is made once whichever includes it.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "runner/api/script.hpp"
#include "support/chromium.hpp"
#include "support/run_exe.hpp"

namespace mendrel::test {

class BrowserEngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        runner::engine_init();
        runner::host::configure_script_hosts(mendrel::test::test_binary());
    }
    void TearDown() override { runner::engine_shutdown(); }
};
inline ::testing::Environment* const kBrowserEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new BrowserEngineEnvironment);

}  // namespace mendrel::test
