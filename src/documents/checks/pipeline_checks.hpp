#pragma once
// The rules of Pipeline and Attachment documents: published inputs with
// their names, source keys, URLs and user names; an attachment's input,
// measurements and agent kind.

#include <string>

#include "documents/kinds/kinds.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

void check_pipeline(const kinds::Pipeline& pipeline, const std::string& path, DocumentIssues& issues);
// Appends at most three issues.
void check_attachment(const kinds::Attachment& attachment, const std::string& path, DocumentIssues& issues);

}  // namespace mendrel::documents
