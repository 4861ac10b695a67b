/*
 * Runs check_suite on a document whose typed body is a Suite, and adds nothing for others.
 */
#include "documents/checks/rules.hpp"
#include "documents/checks/suite_checks.hpp"

namespace mendrel::documents {

void check_suite_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* suite = typed_body<doc::Suite>(document)) check_suite(*suite, path, issues);
}

}  // namespace mendrel::documents
