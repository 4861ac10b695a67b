#pragma once
// The rules of Test documents.

#include <string>

#include "documents/kinds/suite_documents.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// Timeout, script size, imports, the browser or desktop settings, secrets,
// parameters, files and environment patterns, in this order.
void check_test(const std::string& path, const kinds::Test& test, DocumentIssues& issues);

}  // namespace mendrel::documents
