// The script checker reads scripts with the engine's parser: the engine is
// initialised once per test program, on the main thread, before any test.
#include <gtest/gtest.h>

#include "runner/api/script.hpp"

namespace {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { mendrel::runner::engine_init(); }
    void TearDown() override { mendrel::runner::engine_shutdown(); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace
