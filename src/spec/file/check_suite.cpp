/*
 * Runs the suite rules on a document's typed body, and adds nothing when typed_body gives null.
 */
#include "spec/file/rules.hpp"
#include "spec/file/suite_checks.hpp"

namespace mendrel::spec {

void check_suite_document(const std::string& path, const doc::SpecDocument& document, SpecIssues& issues) {
    if (const auto* suite = typed_body<doc::Suite>(document)) check_suite(*suite, path, issues);
}

}  // namespace mendrel::spec
