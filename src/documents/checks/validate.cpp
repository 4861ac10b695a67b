/*
 * Validates one document in two stages and returns the collected issues. The checks shared by the
 * kinds run first, in a fixed order that is also the order of their issues, and a failed one does
 * not stop the next. The document's kind then serves as an index into a table of functions with
 * one common signature, and the chosen function appends to the same list. A kind without rules of
 * its own points to a function that does nothing, so the call needs no special case.
 */
#include "documents/checks/validate.hpp"

#include <array>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/types.hpp"
#include "documents/kinds/frame.hpp"
#include "documents/checks/rules.hpp"
#include "documents/labels.hpp"

namespace mendrel::documents {

namespace {

// The rules of each kind, in the order of ObjectKind.
constexpr std::array<KindRules, std::size(kAllObjectKinds)> kKindRules = {
    check_layer_document,           // Layer
    check_route_document,           // Route
    no_kind_rules,                  // Secret
    check_test_document,            // Test
    check_test_module_document,     // TestModule
    check_monitor_document,         // Monitor
    check_suite_document,           // Suite
    check_usage_document,           // Usage
    check_workload_document,        // Workload
    check_rollout_policy_document,  // RolloutPolicy
    no_kind_rules,                  // ApprovalPolicy
    check_settings_document,        // Settings
    check_placement_document,       // Placement
    check_template_document,        // Template
    check_targets_document,         // Targets
    check_pipeline_document,        // Pipeline
    check_attachment_document,      // Attachment
    check_environment_document,     // Environment
    check_destination_document,     // Destination
    check_data_stream_document,     // DataStream
    check_fabric_document,          // Fabric
};
// Ties the table's size to the last enumerator, so a kind added after Fabric stops the build until
// this line is revisited. It does not compare the rows with the kinds: a new function must be put
// at its enumerator's position by hand, or documents would be checked by another kind's rules.
static_assert(static_cast<size_t>(ObjectKind::Fabric) + 1 == kKindRules.size());

void check_name(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (is_valid_name(document.kind, document.metadata.name)) return;
    push_issue(issues, "spec.invalid_name",
               fmt::format("invalid {} name {}", object_kind_name(document.kind), quote_text(document.metadata.name)),
               path, "metadata.name");
}

void check_owner(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (is_team_slug(document.metadata.owner)) return;
    push_issue(issues, "spec.invalid_owner",
               fmt::format("owner {} is not a team slug", quote_text(document.metadata.owner)), path,
               "metadata.owner");
}

void check_directory(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    std::string_view directory = object_kind_directory(document.kind);
    if (std::string_view(path).starts_with(directory)) return;
    push_issue(issues, "spec.wrong_directory",
               fmt::format("a {} must live under {}", object_kind_name(document.kind), directory), path);
}

void check_labels(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    for (const auto& [key, value] : document.metadata.labels) {
        // check_label_key gives a value when the key is at fault and nothing when it is good,
        // hence the negation. A label with both a bad key and a bad value still gets one issue,
        // which quotes the key.
        if (!kinds::check_label_key(key) && is_label_value(value)) continue;
        push_issue(issues, "spec.invalid_label", fmt::format("invalid label {}", quote_text(key)), path,
                   "metadata.labels");
    }
}

}  // namespace

void no_kind_rules(const std::string&, const kinds::Document&, DocumentIssues&) {}

DocumentIssues validate_spec(const std::string& file_path, const kinds::Document& document) {
    DocumentIssues issues;
    check_name(file_path, document, issues);
    check_owner(file_path, document, issues);
    check_directory(file_path, document, issues);
    check_labels(file_path, document, issues);
    // The index is not range checked, so document.kind must be one of the enumerators the table
    // covers.
    kKindRules[static_cast<size_t>(document.kind)](file_path, document, issues);
    return issues;
}

}  // namespace mendrel::documents
