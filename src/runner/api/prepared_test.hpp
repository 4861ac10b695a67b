#pragma once
// The one way a caller makes the test a run receives (`PreparedTest`) from
// what it has read: the service from a delivered test, `test run` from a
// Test file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/duration.hpp"
#include "core/json.hpp"
#include "runner/control/script_lines.hpp"
#include "runner/run/run_context.hpp"
#include "spec/objects/files.hpp"

namespace mendrel::runner {

// What a prepared test is made of. The fields it does not name keep their
// defaults (`always_capture` off).
struct TestParts {
    TestTarget target;
    std::string name;
    std::string script;  // its modules already joined in
    std::string script_hash;
    std::optional<std::string> monitor;
    std::optional<std::string> environment;
    int64_t revision = 0;
    Duration timeout;  // the test's own timeout, as read
    RunBounds bounds;
    TestSecrets secrets;
    TestFiles files;
    std::map<std::string, json::Json> params;  // by name; the run sees them as one JSON object
    spec::EvidenceMode evidence = spec::EvidenceMode::failure;
    bool script_checked = false;
    ScriptLines lines;
};

PreparedTest prepared_test(TestParts parts);

}  // namespace mendrel::runner
