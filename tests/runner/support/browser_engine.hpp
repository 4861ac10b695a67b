#pragma once
// The script engine of the real-browser test program: initialised once,
// before any test starts a run, with scripts running in hosts of the built
// agent. Every test file of that program that runs scripts includes this;
// the registration is made once whichever includes it.

#include <gtest/gtest.h>

#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/host/pool.hpp"
#include "support/run_exe.hpp"

namespace mendrel::test {

class BrowserEngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        runner::engine_init();
        runner::host::configure_script_hosts(test::test_binary());
    }
    void TearDown() override { runner::engine_shutdown(); }
};
inline ::testing::Environment* const kBrowserEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new BrowserEngineEnvironment);

}  // namespace mendrel::test
