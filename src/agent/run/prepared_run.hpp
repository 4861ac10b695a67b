#pragma once
// A test delivered by the server turned into the form every run receives,
// and the fixed phase of a periodic job inside its period.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "runner/api/delivered_test_builder.hpp"
#include "runner/api/run.hpp"
#include "documents/objects/delivered_test.hpp"

namespace mendrel::agent {

// A prepared run is the run entry's test record itself.
using PreparedRun = runner::PreparedTest;

// The reference without its "@v" version.
using runner::secret_ref_name;

// With `delivered`, every secret of the test must be among the delivered
// values (looked up by secret_ref_name); without, the test's secrets are
// all withheld for the caller to fill. `timeout` is the duration text as
// delivered, read here, before anything else. The failure is a plain text
// (the duration's message, or the builder's).
Result<std::shared_ptr<const PreparedRun>, std::string> prepare_test_run(
    const documents::MendrelAgentTest& test, std::string_view timeout, int64_t revision,
    const std::map<std::string, std::string>* delivered, std::optional<std::string> monitor,
    const runner::RunBounds& limits);

// The same with the secrets' values, and the reasons some are withheld, as
// the request that carries the test gives them.
Result<std::shared_ptr<const PreparedRun>, std::string> prepare_test_run(
    const documents::MendrelAgentTest& test, std::string_view timeout, int64_t revision,
    const runner::SecretValues& secrets, std::optional<std::string> monitor, const runner::RunBounds& limits);

// Whole milliseconds below the period (below one second for a period of one
// second or less): SHA-256 of first, NUL, second; its first 8 bytes
// big-endian, modulo the period in milliseconds.
Clock::duration schedule_offset(std::string_view first, std::string_view second, Clock::duration period);

// The period in whole milliseconds, 1000 for one second or less.
uint64_t period_ms(Clock::duration period);

}  // namespace mendrel::agent
