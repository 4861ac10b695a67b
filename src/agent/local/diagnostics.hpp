#pragma once
// The one place where a spec loader finding becomes the message text a
// local `test run` shows: "line N: " when the finding has a line, its
// message, " (field)" when it has a field path. The dotted code is never
// shown.

#include <string>
#include <vector>

#include "documents/issue.hpp"

namespace mendrel::agent {

std::vector<std::string> format_diagnostics(const documents::DocumentIssues& issues);

}  // namespace mendrel::agent
