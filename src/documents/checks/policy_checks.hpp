#pragma once
// The rules of RolloutPolicy and Placement documents: stages and their bake
// times, guardrail ratios, the placement label, grace and spread key.

#include <string>

#include "documents/kinds/kinds.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// Each appends one issue per finding, in the order of its rules.
void check_rollout_policy(const kinds::RolloutPolicy& policy, const std::string& path, DocumentIssues& issues);
void check_placement(const kinds::Placement& placement, const std::string& path, DocumentIssues& issues);

}  // namespace mendrel::documents
