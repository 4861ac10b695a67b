/*
 * Runs check_workload on a Workload body, passing the document's metadata name along; other bodies
 * add no issues.
 */
#include "documents/checks/rules.hpp"
#include "documents/checks/workload_checks.hpp"

namespace mendrel::documents {

void check_workload_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* workload = typed_body<doc::Workload>(document))
        check_workload(path, document.metadata.name, *workload, issues);
}

}  // namespace mendrel::documents
