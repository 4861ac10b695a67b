#pragma once
// The one builder of the test a run receives (`PreparedTest`), for the
// service (a delivered test) and for `test run` (a Test file). What the two
// differ in is named in `TestInputs`; the builder reads the timeout and
// resolves the target.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "core/result.hpp"
#include "runner/run_context/run_context.hpp"
#include "spec/doc/test.hpp"
#include "spec/file/target.hpp"

namespace mendrel::runner {

// A delivered test's browser and desktop records, as sent.
struct DeliveredTarget {
    const std::optional<json::Json>* browser = nullptr;
    const std::optional<json::Json>* desktop = nullptr;
};

// A Test document's browser or desktop table; its parameter references
// take the run's parameter values.
struct WrittenTarget {
    const spec::doc::Test* test = nullptr;
};

// Everything the builder needs: the test's own parts and what its caller
// decides for this run.
struct TestInputs {
    std::string name;
    std::string_view timeout;  // the duration text, as written
    std::variant<DeliveredTarget, WrittenTarget> target;
    std::string script;  // its modules already joined in
    // The script's hash when the caller has it; else the builder's.
    std::optional<std::string> script_hash;
    std::optional<std::string> monitor;
    std::optional<std::string> environment;
    int64_t revision = 0;
    RunBounds bounds;
    TestSecrets secrets;
    TestFiles files;
    std::map<std::string, json::Json> params;
    spec::EvidenceMode evidence = spec::EvidenceMode::failure;
    bool script_checked = false;
    ScriptLines lines;
    std::vector<std::pair<uint64_t, uint64_t>> unreachable;
};

// The timeout is read first, then the target; the failure is a plain text
// (the duration's message; "a test has either browser or desktop"; for a
// delivered target "browser: " or "desktop: " and the record's message).
Result<PreparedTest, std::string> build_prepared_test(TestInputs inputs);

}  // namespace mendrel::runner
