#pragma once
// Parameter values of spec documents: checks of a value against its
// declaration, Monitor and Suite parameters, the parameters a Test's target
// settings refer to, and small value operations.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "documents/issue.hpp"
#include "documents/semver.hpp"
#include "documents/kinds/suite_documents.hpp"

namespace mendrel::documents {

// Nothing when the value fits the declaration, else the message.
std::optional<std::string> check_param_type(const kinds::Param& param, const json::Json& value);
// check_param_type, then list elements must be strings, numbers or booleans.
std::optional<std::string> coerce_param_value(const kinds::Param& param, const json::Json& value);

// The parameter names the ParamString fields of the test's target settings
// (browser and desktop, both when both are given) refer to, each once, in
// ascending byte order.
std::set<std::string> target_param_names(const kinds::Test& test);

// A request (such as `test run --param`) may not set a parameter that the
// test's target settings draw on: one issue "param.not_settable" per such
// name, in ascending order.
void check_settable_params(const kinds::Test& test, const std::map<std::string, json::Json>& requested, DocumentIssues& issues);

// "parameter {name}: {message}" for a value given on the command line.
std::string requested_param_message(std::string_view name, std::string_view message);

// A value taken from the request, the environment or a default that does
// not fit its declaration: issue "param.type", "parameter {name} from {source}: {message}".
void push_param_type_issue(std::string_view name, std::string_view source, std::string_view message,
                           DocumentIssues& issues);

// Messages of the browser-text check, as issues "param.browser".
void push_browser_issues(const std::vector<std::string>& messages, DocumentIssues& issues);

// `area` is "monitor" or "suite".
void check_environment_and_params(std::string_view area, const std::string& path,
                                  const std::optional<std::string>& environment,
                                  const std::map<std::string, json::Json>& params, DocumentIssues& issues);

std::map<std::string, std::string> overlay_string_map(const std::map<std::string, std::string>& defaults,
                                                      const std::map<std::string, std::string>& overrides);

struct AgentVersions {
    std::string text;
    VersionReq requirement;
    friend bool operator==(const AgentVersions&, const AgentVersions&) = default;
};

// Throws mendrel::Error "agentVersions {quoted}: {parser message}".
AgentVersions parse_agent_versions(std::string_view text);

std::optional<std::string> raw_table_plugin(const json::Json& object);

// The text of a ParamString for a run's parameter values; nothing when the
// parameter has no string value.
std::optional<std::string> resolve_param_string(const kinds::ParamString& value,
                                                const std::map<std::string, json::Json>& params);

}  // namespace mendrel::documents
