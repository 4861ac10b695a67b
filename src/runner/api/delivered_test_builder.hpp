#pragma once
// The builder of the test a run receives, for the agent.

#include "runner/operations/run_context/prepared_builder.hpp"
