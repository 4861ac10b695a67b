#pragma once
// Reading a file whole in tests.

#include <filesystem>
#include <string>

namespace mendrel::test {

// The whole content of a file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& p);

}  // namespace mendrel::test
