/*
 * Checks rollout policies and placements: the stages, the durations given as text, the guardrail
 * ratios and the label keys. Optional fields are tested only when set, and a broken rule does not
 * stop the ones after it. The document entry points take the typed body out and do nothing for a
 * body of another kind.
 */
#include "documents/checks/policy_checks.hpp"

#include <fmt/format.h>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/quote.hpp"
#include "documents/checks/text_rules.hpp"
#include "documents/labels.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

void check_rollout_policy(const kinds::RolloutPolicy& policy, const std::string& path, DocumentIssues& issues) {
    if (policy.stages.empty())
        push_issue(issues, "rollout.no_stages", "a RolloutPolicy needs at least one stage", path, "spec.stages");
    // With no stages this loop does nothing, so the issue above stands alone. Otherwise each stage
    // with an unreadable bake time gives its own issue, which carries no field.
    for (const auto& stage : policy.stages)
        if (stage.bake_time && !parses_as_duration(*stage.bake_time))
            push_issue(issues, "spec.invalid_duration", fmt::format("invalid bakeTime {}", quote_text(*stage.bake_time)),
                       path);
    const auto& g = policy.guardrails;
    // The range test is written as a negation so that NaN, which fails both comparisons, is
    // refused too. Both 0 and 1 are allowed. The three ratios share one field, so the same issue
    // can appear up to three times.
    for (const auto* ratio : {&g.min_in_sync_ratio, &g.max_health_regression, &g.max_not_reporting})
        if (*ratio && !(**ratio >= 0.0 && **ratio <= 1.0))
            push_issue(issues, "rollout.guardrail_range", "guardrails are ratios between 0 and 1", path,
                       "spec.guardrails");
}

void check_placement(const kinds::Placement& placement, const std::string& path, DocumentIssues& issues) {
    if (placement.label.size() != 1)
        push_issue(issues, "placement.label", "label sets exactly one key", path, "spec.label");
    // Runs whatever the size of the map, so two labels with bad keys give three issues: one for
    // the count and one for each key.
    for (const auto& [key, value] : placement.label)
        if (kinds::check_label_key(key) || !is_label_value(value))
            push_issue(issues, "placement.label", fmt::format("invalid label {}", quote_text(key)), path, "spec.label");
    if (placement.grace && !parses_as_duration(*placement.grace))
        push_issue(issues, "spec.invalid_duration", fmt::format("invalid grace {}", quote_text(*placement.grace)), path,
                   "spec.grace");
    if (placement.spread && kinds::check_label_key(*placement.spread))
        push_issue(issues, "placement.spread", fmt::format("invalid spread key {}", quote_text(*placement.spread)),
                   path, "spec.spread");
}

void check_rollout_policy_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* policy = typed_body<kinds::RolloutPolicy>(document)) check_rollout_policy(*policy, path, issues);
}

void check_placement_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* placement = typed_body<kinds::Placement>(document)) check_placement(*placement, path, issues);
}

}  // namespace mendrel::documents
