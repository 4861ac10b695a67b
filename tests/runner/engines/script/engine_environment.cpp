// The engine is initialised once per test program, on the main thread,
// before any test starts a context.
#include <gtest/gtest.h>

#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/host/pool.hpp"
#include "support/run_exe.hpp"

namespace {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        mendrel::runner::engine_init();
        // Scripts run in hosts of the built agent, started when a test first
        // runs one.
        mendrel::runner::host::configure_script_hosts(mendrel::test::test_binary());
    }
    void TearDown() override { mendrel::runner::engine_shutdown(); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace
