#pragma once
// The rules of each document kind, as the validator's dispatch calls them:
// with the document's path, the whole document and the issue list. Each
// kind's entry sits beside the rules it calls (<kind>_checks.cpp and the
// like); a kind whose rules are its own or span two files has a
// check_<kind>.cpp.

#include <cstddef>
#include <string>

#include "documents/kinds/document.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// The largest script a test or a test module holds, in bytes ("larger than
// 256 KiB").
inline constexpr size_t kMaxScriptBytes = 262144;

using KindRules = void (*)(const std::string& path, const kinds::Document& document, DocumentIssues& issues);

void check_layer_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_route_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_test_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_test_module_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_monitor_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_suite_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_usage_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_workload_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_rollout_policy_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_settings_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_placement_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_template_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_targets_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_pipeline_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_attachment_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_environment_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_destination_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_data_stream_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);
void check_fabric_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues);

// The rules of kinds whose documents need no more than the shared checks.
void no_kind_rules(const std::string& path, const kinds::Document& document, DocumentIssues& issues);

// The typed body of a document, or null when the document holds another
// (a body read for another kind).
template <class T>
const T* typed_body(const kinds::Document& document) {
    if (const auto* body = std::get_if<kinds::TypedBody>(&document.body)) return std::get_if<T>(body);
    return nullptr;
}

}  // namespace mendrel::documents
