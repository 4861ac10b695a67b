/*
 * Hands Pipeline and Attachment documents to their rules, with one entry point for each kind; a
 * document without a body of that kind gets no issues from it.
 */
#include "documents/checks/pipeline_checks.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

void check_pipeline_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* pipeline = typed_body<doc::Pipeline>(document)) check_pipeline(*pipeline, path, issues);
}

void check_attachment_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* attachment = typed_body<doc::Attachment>(document)) check_attachment(*attachment, path, issues);
}

}  // namespace mendrel::documents
