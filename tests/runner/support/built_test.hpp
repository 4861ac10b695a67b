#pragma once
// The tests' own test records, made through the builder every caller of a
// run uses.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "runner/operations/run_context/prepared_builder.hpp"

namespace mendrel::test {

// The test `inputs` make; without a script hash in them it has none. Inputs
// the builder refuses fail the set-up with its text.
inline std::shared_ptr<const runner::PreparedTest> built_test(runner::TestInputs inputs) {
    if (!inputs.script_hash) inputs.script_hash = std::string();
    auto built = runner::build_prepared_test(std::move(inputs));
    if (!built.ok()) throw std::runtime_error(built.error());
    return std::move(built).value();
}

}  // namespace mendrel::test
