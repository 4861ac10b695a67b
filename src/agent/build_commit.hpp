#pragma once
// The commit this binary was built from, as --version shows it.

#include <string_view>

namespace mendrel::agent {

// The short hash of the commit, or "unknown" outside a git checkout. Only
// this unit receives it from the build, so a new commit recompiles one file.
std::string_view build_commit();

}  // namespace mendrel::agent
