#pragma once
// The environment of a local run: the `--env` Environment document read
// and checked, the `--param` values applied, and every parameter and
// Secret name resolved, or every problem found.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/local/param_args.hpp"
#include "core/result.hpp"
#include "documents/kinds/suite_documents.hpp"
#include "platform/path.hpp"

namespace mendrel::agent {

struct LocalResolution {
    std::optional<std::string> environment;      // the Environment's name; none without --env
    documents::ParamValues params;                    // the declared parameters that got a value
    std::map<std::string, std::string> secrets;  // the test's secret name -> Secret name
};

// Reads at most the --env file. Messages about that file begin with its
// path as written and ": ".
Result<LocalResolution, std::vector<std::string>> resolve_local_environment(
    const documents::kinds::Test& test, const std::optional<platform::Path>& env_path,
    const ParamOverrides& param_overrides);

// "{dir}/{name}" with the last component of `file` when that is an
// ordinary name in valid UTF-8, else "{dir}/{fallback}".
std::string local_loader_path(std::string_view dir, const platform::Path& file, std::string_view fallback);

}  // namespace mendrel::agent
