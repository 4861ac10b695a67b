#pragma once
// The two values a caller turns from what it has read into the test a run
// receives (`PreparedTest`): the service from a delivered test, `test run`
// from a Test file. The caller fills the rest of `PreparedTest` itself.

#include <map>
#include <string>

#include "core/clock.hpp"
#include "core/duration.hpp"
#include "core/json.hpp"
#include "runner/run/run_context.hpp"

namespace mendrel::runner {

// The test's own timeout, as read, on the run's clock.
Clock::duration test_timeout(const Duration& read);

// The test's parameters, by name, as the one JSON object the run sees.
json::Json params_object(std::map<std::string, json::Json> params);

}  // namespace mendrel::runner
