#pragma once
// The rules of Suite documents: the tests of the run, its settings, the
// parameter matrix with its exclusions, the explicit cases, the schedule
// with its time zone, and the notification targets.

#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "documents/kinds/kinds.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// Appends one issue per finding, in the order of the rules; never fails.
void check_suite(const kinds::Suite& suite, const std::string& path, DocumentIssues& issues);

// The combinations of a matrix (its first key varying slowest) that no
// exclusion entry matches; none for an empty matrix.
std::vector<std::map<std::string, json::Json>> expand_matrix(
    const std::map<std::string, std::vector<json::Json>>& matrix,
    const std::vector<std::map<std::string, json::Json>>& exclude);

}  // namespace mendrel::documents
