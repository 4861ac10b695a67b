/*
 * Sets up a run's working record and decides whether the run may use a named secret. A name is
 * checked against the withheld secrets first and the known ones second, and the answer is a
 * refusal text or nothing.
 */
#include "runner/operations/run_context/run_context.hpp"

#include <utility>

#include <fmt/format.h>

namespace mendrel::runner {

std::optional<std::string> lookup_secret(const TestSecrets& secrets, const std::string& name) {
    // Withheld wins: a name in both maps is refused even though a value is there.
    if (auto withheld = secrets.withheld.find(name); withheld != secrets.withheld.end()) {
        if (withheld->second) return fmt::format("{} has no value here: {}", name, *withheld->second);
        return fmt::format(
            "{} has no value here: trial runs and exploration get no secrets unless allowInUnreviewed = true; run "
            "the test locally with --secrets, or with a monitor",
            name);
    }
    if (secrets.known.contains(name)) return std::nullopt;
    return fmt::format("{} is not one of the test's secrets", name);
}

RunContext::RunContext(std::shared_ptr<const PreparedTest> test_, std::shared_ptr<const RunOptions> options_,
                       std::shared_ptr<RunControl> control_, Uuid run_id_, Clock::time_point run_started_,
                       Secrets secrets_)
    : test(std::move(test_)),
      options(std::move(options_)),
      control(std::move(control_)),
      run_id(run_id_),
      secrets(std::move(secrets_)),
      run_started(run_started_),
      step_started(run_started_) {}

// The test handle is copied, not moved, because the last argument reads through it in the same
// call. Arguments are evaluated in no fixed order, so a move could empty the handle before its
// secrets are read.
RunContext::RunContext(std::shared_ptr<const PreparedTest> test_, std::shared_ptr<const RunOptions> options_,
                       std::shared_ptr<RunControl> control_, Uuid run_id_, Clock::time_point run_started_)
    : RunContext(test_, std::move(options_), std::move(control_), run_id_, run_started_,
                 Secrets(test_->secrets.known)) {}

}  // namespace mendrel::runner
