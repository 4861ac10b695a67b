#pragma once
// Checking a test whose script imports test modules: the script is checked
// as the one script the module bundler combined, and each finding is told
// in the lines of the test's own script or of the module it came from.
//
// The bundler itself belongs to the spec documents; these are the shapes of
// its result that the checker reads.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runner/script/check/findings.hpp"

namespace mendrel::runner {

// One part of a combined script: `count` lines starting at combined line
// `first`, from the test's own script (no module) or from a module, where
// they start at line `source_first`.
struct CombinedLines {
    uint32_t first = 1;
    uint32_t count = 0;
    std::optional<std::string> module;
    uint32_t source_first = 1;
};

struct CombinedScript {
    std::string text;
    std::vector<CombinedLines> line_map;
};

namespace bundle {
struct Syntax { uint32_t line; std::string detail; };
struct BadSpecifier { uint32_t line; std::string specifier; };
struct MissingModule { std::string module; std::optional<uint32_t> line; };
struct Circular { std::vector<std::string> chain; };
struct ExportOutsideModule { uint32_t line; };
struct DuplicateExport { uint32_t line; std::string name; };
struct MissingExport { uint32_t line; std::string module; std::string name; };
}  // namespace bundle

using BundleError = std::variant<bundle::Syntax, bundle::BadSpecifier, bundle::MissingModule, bundle::Circular,
                                 bundle::ExportOutsideModule, bundle::DuplicateExport, bundle::MissingExport>;

// What the bundler gives: the combined script, or its errors.
using BundleOutcome = std::variant<CombinedScript, std::vector<BundleError>>;

std::string describe_bundle_error(const BundleError& error);
inline std::string bundle_error_text(const BundleError& error) { return describe_bundle_error(error); }
std::vector<CheckFinding> bundle_errors_to_findings(const std::vector<BundleError>& errors);
// "spec.script {}" per error, for a local run whose script cannot be combined.
std::vector<std::string> spec_script_messages(const std::vector<BundleError>& errors);

// Rewrites "line N: ..." findings of a combined script in the lines of the
// part that holds line N.
std::vector<std::string> remap_finding_lines(const std::vector<std::string>& findings,
                                             const std::vector<CombinedLines>& line_map);

std::vector<std::string> check_test_with_modules(const BundleOutcome& bundled, const ScriptCheckLists& lists);

}  // namespace mendrel::runner
