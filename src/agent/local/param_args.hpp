#pragma once
// A local run's parameter values and Secret names: the `--param` texts
// typed by their declarations, then every declared parameter taken from
// `--param`, the environment or its default, every secret named, and the
// browser or desktop settings checked with the values filled in.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "documents/kinds/suite_documents.hpp"
#include "documents/checks/target.hpp"
#include "documents/issue.hpp"

namespace mendrel::agent {

using ParamOverrides = std::vector<std::pair<std::string, std::string>>;

// The answer of a declaration lookup over a list of tests.
namespace param_lookup {
struct Found {
    const documents::kinds::Param* param;
};
struct NotSettable {};
struct Undeclared {};
struct Conflict {
    std::string message;
};
}  // namespace param_lookup
using ParamDeclaration =
    std::variant<param_lookup::Found, param_lookup::NotSettable, param_lookup::Undeclared, param_lookup::Conflict>;

ParamDeclaration find_param_declaration(const std::vector<const documents::kinds::Test*>& tests, const std::string& name);

// The text typed by the declaration and checked against it, or the
// message.
Result<json::Json, std::string> parse_param_text(const documents::kinds::Param& param, const std::string& text);

// A value, not settable, undeclared, or a message ("parameter {}: {}" for
// a value that does not fit, or a conflict between the tests).
using ParamOverrideAnswer =
    std::variant<json::Json, param_lookup::NotSettable, param_lookup::Undeclared, std::string>;
ParamOverrideAnswer parse_param_override(const std::vector<const documents::kinds::Test*>& tests, const std::string& name,
                                         const std::string& text);

// The `--param` stage: the values by name (a later pair wins) and one
// message per refused pair, in command-line order.
struct ParamStage {
    documents::ParamValues values;
    std::vector<std::string> messages;
};
ParamStage apply_param_overrides(const documents::kinds::Test& test, const ParamOverrides& overrides);

struct ResolvedParams {
    std::optional<documents::Browser> browser;
    std::optional<documents::Desktop> desktop;
    documents::ParamValues params;
    std::map<std::string, std::string> secrets;  // the test's secret name -> Secret name
};

// Every problem as an issue (codes param.missing, param.type,
// param.start_url, param.desktop and those of the browser text check).
Result<ResolvedParams, documents::DocumentIssues> resolve_local_params(const documents::kinds::Test& test,
                                                              const documents::kinds::Environment* environment,
                                                              const documents::ParamValues& params);

// The line a local run reports for an issue of resolve_local_params.
std::string local_issue_text(const documents::DocumentIssue& issue);

}  // namespace mendrel::agent
