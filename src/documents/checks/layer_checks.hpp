#pragma once
// The rules of Layer and Route documents, whose bodies stay raw tables: the
// instance-key grammar of each agent kind, raw instances, elastic-agent
// input types, tag keys, and the shape of a route's output.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "documents/kinds/enums.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// Nothing when `key` names a configuration section and plugin the agent
// kind has (inputs.cpu for telegraf, prometheus.scrape.default for alloy),
// else the message of the finding.
std::optional<std::string> check_instance_key(kinds::AgentKind kind, std::string_view key);

// The rules of a Layer's `spec` table; appends issues, never fails. The
// validator runs the uses checks between the instance rules and the tag
// rule; check_layer runs these two alone.
void check_layer(const std::string& path, const json::Json& spec, DocumentIssues& issues);
void check_layer_instances(const std::string& path, const json::Json& spec, DocumentIssues& issues);
void check_layer_tags(const std::string& path, const json::Json& spec, DocumentIssues& issues);
// The rule of a Route's `spec` table; appends at most one issue.
void check_route(const std::string& path, const json::Json& spec, DocumentIssues& issues);

}  // namespace mendrel::documents
