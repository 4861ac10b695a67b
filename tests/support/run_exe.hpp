#pragma once
// Runs the built mendrel-agent (or another program) with arguments and
// environment changes, collecting its exit status and both output streams.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mendrel::testing {

struct ExeResult {
    int status = -1;
    std::string out;
    std::string err;
};

// The built mendrel-agent: $MENDREL_TEST_BIN, else the one in the build folder.
std::string test_binary();

// Runs the program at `bin`; `env` entries with no value are removed from
// the child's environment; `cwd`, when given, is its working directory.
ExeResult run_program(std::string bin, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env = {},
                      const std::optional<std::string>& cwd = std::nullopt);

ExeResult run_exe(const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& env = {},
                  const std::optional<std::string>& cwd = std::nullopt);

}  // namespace mendrel::testing
