/*
 * Runs check_fabric on a document whose typed body is a Fabric, and adds nothing for others.
 */
#include "documents/checks/fabric_checks.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

void check_fabric_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* fabric = typed_body<doc::Fabric>(document)) check_fabric(path, *fabric, issues);
}

}  // namespace mendrel::documents
