#pragma once
// The rules of Workload documents: the connector, version and image, the
// replica count, labels and pod annotations, ports and their routes, the
// topology spread, environment variables, the pod monitor, resources,
// persistence, volumes, tolerations and the priority class.

#include <string>

#include "documents/kinds/workload.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// Appends one issue per finding, in the order of the rules; never fails.
// `name` is the document's metadata name.
void check_workload(const std::string& path, const std::string& name, const kinds::Workload& workload,
                    DocumentIssues& issues);

}  // namespace mendrel::documents
