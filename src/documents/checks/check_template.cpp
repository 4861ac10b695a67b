/*
 * Hands Template and Targets documents to their rules; a Template is taken straight from the body
 * variant, Targets through typed_body, and a body of another kind adds no issues.
 */
#include "documents/checks/rules.hpp"
#include "documents/checks/target_sets.hpp"
#include "documents/checks/template.hpp"

namespace mendrel::documents {

void check_template_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* templ = std::get_if<doc::Template>(&document.body)) check_template(path, *templ, issues);
}

void check_targets_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* targets = typed_body<doc::Targets>(document)) check_targets(path, *targets, issues);
}

}  // namespace mendrel::documents
