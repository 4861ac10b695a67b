#include "spec/file/rules.hpp"
#include "spec/target_sets.hpp"

namespace mendrel::spec {

// Not checked yet: such documents do not pass as checked.
void check_template_document(const std::string& path, const doc::SpecDocument& document, SpecIssues& issues) {
    unchecked_kind(path, document, issues);
}

void check_targets_document(const std::string& path, const doc::SpecDocument& document, SpecIssues& issues) {
    if (const auto* targets = typed_body<doc::Targets>(document)) check_targets(path, *targets, issues);
}

}  // namespace mendrel::spec
