#pragma once
// The rules of Usage documents: the collection interval and port, what
// becomes of unmapped applications, product names and patterns, and the web
// domains with their idle threshold.

#include <string>

#include "documents/kinds/kinds.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// Appends one issue per finding, in the order of the rules; never fails.
void check_usage(const kinds::Usage& usage, const std::string& path, DocumentIssues& issues);

}  // namespace mendrel::documents
