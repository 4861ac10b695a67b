#pragma once
// Checking a test before a local run: the names the checker knows the
// test by, and a test whose script imports test modules, checked as the one
// script the module bundler combined, with each finding told in the lines
// of the test's own script or of the module it came from.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "runner/engines/script/check/findings.hpp"
#include "documents/load/js_module.hpp"

namespace mendrel::documents {
struct DocumentSet;
namespace kinds {
struct Test;
}
}  // namespace mendrel::documents

namespace mendrel::runner {

// The test's parameter names, its file names, and whether it has a desktop
// table.
ScriptCheckLists script_check_options(const documents::kinds::Test& test);

// "spec.script {}" per bundling error, for a local run whose script cannot
// be combined.
std::vector<std::string> script_field_messages(const documents::ModuleErrors& errors);

// The file's line of each module's script line 1, by the module's path
// ("test-modules/login.toml").
using ModuleFirstLines = std::map<std::string, uint32_t>;

// Rewrites "line N: ..." findings of a combined script in the lines of the
// part that holds line N ("{module} line M: ..." for a module's lines; with
// the modules' first lines, "{module file}:{file line}: ..." instead, where
// the author finds it).
std::vector<std::string> remap_finding_lines(const std::vector<std::string>& findings,
                                             const std::vector<documents::LineSegment>& segments,
                                             const ModuleFirstLines* first_lines = nullptr);

// A bundling error's text, told in the module it is in ("{module file}:{file
// line}: ..." or "{module} line M: ..." as for findings) or, for the test's
// own script and what no one script holds, as the bundler words it.
std::string module_error_text(const documents::ModuleError& error, const ModuleFirstLines* first_lines = nullptr);

// The test as the checker sees it before a local run. First each module's
// code on its own (`modules`, from the bundler): a module whose code does
// not parse is told by its syntax error in its own lines, and the bundling
// errors that follow from it (the exports its scan missed) are left out.
// Then the bundling errors' texts when the script could not be combined,
// else the checker's findings over the combined script.
std::vector<std::string> check_test_with_modules(const std::variant<documents::Bundle, documents::ModuleErrors>& bundled,
                                                 const std::vector<documents::ModuleCode>& modules,
                                                 const ScriptCheckLists& lists,
                                                 const ModuleFirstLines* first_lines = nullptr);

// Bundles the test with its modules from `documents` and checks the result
// with the test's own lists.
std::vector<std::string> check_script_with_modules(const documents::DocumentSet& documents, const documents::kinds::Test& test);

}  // namespace mendrel::runner
