#pragma once
// Reading a file whole in tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mendrel::test {

// The whole content of a file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace mendrel::test
