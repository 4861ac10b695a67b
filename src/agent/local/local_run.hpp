#pragma once
// The preparation of a local `test run`: the Test file read and loaded, its
// modules joined in, its script checked, its environment, parameters and
// secrets resolved, into the run the runner executes; or every problem
// found, one text each. Nothing is launched or written.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/local/param_args.hpp"
#include "core/result.hpp"
#include "platform/path.hpp"
#include "runner/api/run.hpp"
#include "documents/load/loader.hpp"

namespace mendrel::agent {

// A prepared local run is the test in the form every run receives, with
// the local run limits (runner::local_run_bounds) as its bounds.
using LocalRun = runner::PreparedTest;

// The Test file read and loaded, before anything about it is checked or
// resolved: enough to know which engine it needs.
struct LoadedTest {
    std::shared_ptr<const documents::LoadedDocument> loaded;
    const documents::kinds::Test* test = nullptr;  // inside `loaded`
    uint32_t script_line = 1;               // the file's line of the script's line 1
    runner::FileLines script_lines;         // the file's line of each of the script's lines

    bool is_browser() const { return test->browser && !test->desktop; }
};

Result<LoadedTest, std::vector<std::string>> load_local_test(const platform::Path& file);

// The rest of the preparation of a loaded Test file (FILE is its path).
Result<std::shared_ptr<const LocalRun>, std::vector<std::string>> prepare_local_test(
    const LoadedTest& loaded, const platform::Path& file,
    const std::optional<platform::Path>& secrets_path, const std::optional<platform::Path>& env_path,
    const ParamOverrides& param_overrides);

// What a Test file that did not load tells (its problems quote it, and so
// may quote a secret's value), masked with every value --secrets and the
// MENDREL_SECRET_ variables give: the file's own secrets are not known.
std::vector<std::string> masked_with_given_secrets(std::vector<std::string> texts,
                                                   const std::optional<platform::Path>& secrets_path);

// Both steps. The texts carry no prefix for FILE; those about another file (a module,
// the --env or --secrets file) begin with that file's name.
Result<std::shared_ptr<const LocalRun>, std::vector<std::string>> run_local_test(
    const platform::Path& file, const std::optional<platform::Path>& secrets_path,
    const std::optional<platform::Path>& env_path, const ParamOverrides& param_overrides);

// "MENDREL_SECRET_" and the Secret's name with a to z in capitals.
std::string secret_variable_suffix(std::string_view secret_name);

}  // namespace mendrel::agent
