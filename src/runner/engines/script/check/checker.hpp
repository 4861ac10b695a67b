#pragma once
// The script checker: refuses, before a run, scripts that cannot work in
// this runner, with every reason found.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/engines/script/check/findings.hpp"

namespace mendrel::runner {

// The largest script the checker reads; a larger one gets one finding.
inline constexpr size_t kCheckedScriptLimit = 2u << 20;

std::vector<CheckFinding> check_script_findings(std::string_view script, bool desktop,
                                                const std::optional<ScriptCheckLists>& lists);

// The findings' messages; empty when the script passes.
std::vector<std::string> check_script(std::string_view script, bool desktop,
                                      const std::optional<ScriptCheckLists>& lists = std::nullopt);
std::vector<std::string> check_script_with_lists(std::string_view script, const ScriptCheckLists& lists);

// The syntax error of a test module's code (its import and export
// statements replaced, as the joined script holds it), compiled on its
// own as the strict function body the joined script makes of it, with the
// async hint; in the code's own lines. Empty when it compiles.
std::vector<std::string> check_module_code_syntax(std::string_view code);

}  // namespace mendrel::runner
