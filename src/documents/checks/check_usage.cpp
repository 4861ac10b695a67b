/*
 * Runs check_usage on a document whose typed body is a Usage, and adds nothing for others.
 */
#include "documents/checks/rules.hpp"
#include "documents/checks/usage_checks.hpp"

namespace mendrel::documents {

void check_usage_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* usage = typed_body<doc::Usage>(document)) check_usage(*usage, path, issues);
}

}  // namespace mendrel::documents
