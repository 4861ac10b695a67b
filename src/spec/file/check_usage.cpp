/*
 * Runs the usage rules on a document's typed body, and adds nothing when typed_body gives null.
 */
#include "spec/file/rules.hpp"
#include "spec/file/usage_checks.hpp"

namespace mendrel::spec {

void check_usage_document(const std::string& path, const doc::SpecDocument& document, SpecIssues& issues) {
    if (const auto* usage = typed_body<doc::Usage>(document)) check_usage(*usage, path, issues);
}

}  // namespace mendrel::spec
