/*
 * Hands RolloutPolicy and Placement documents to their rules; each entry point tests the body
 * first, so a call with a document of another kind adds no issues.
 */
#include "documents/checks/policy_checks.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

void check_rollout_policy_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* policy = typed_body<doc::RolloutPolicy>(document)) check_rollout_policy(*policy, path, issues);
}

void check_placement_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* placement = typed_body<doc::Placement>(document)) check_placement(*placement, path, issues);
}

}  // namespace mendrel::documents
