#pragma once
// The rules of Test documents.

#include <string>

#include "spec/doc/test.hpp"
#include "spec/issue.hpp"

namespace mendrel::spec {

// Timeout, script size, imports, the browser or desktop settings, secrets,
// parameters, files and environment patterns, in this order.
void check_test(const std::string& path, const doc::Test& test, SpecIssues& issues);

}  // namespace mendrel::spec
