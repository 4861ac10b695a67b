#include "spec/file/rules.hpp"

namespace mendrel::spec {

// Not checked yet: such documents do not pass as checked.
void check_usage_document(const std::string& path, const doc::SpecDocument& document, SpecIssues& issues) {
    unchecked_kind(path, document, issues);
}

}  // namespace mendrel::spec
