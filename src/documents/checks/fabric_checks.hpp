#pragma once
// The rules of Fabric documents: routes must exist, every stage a gateway,
// stage, route or mirror names must be one of the fabric's stages, route
// names are unique, a route target is unambiguous, and a few values have
// ranges or forms.

#include <string>

#include "documents/kinds/fabric.hpp"
#include "documents/kinds/stage_version.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// Appends one issue per finding, in pass order; never fails.
void check_fabric(const std::string& path, const kinds::Fabric& fabric, DocumentIssues& issues);

}  // namespace mendrel::documents
