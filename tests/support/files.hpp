#pragma once
// Reading a file whole in tests, and a fresh folder of their own.

#include <filesystem>
#include <string>

namespace mendrel::test {

// The whole content of a file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& p);

// A new empty folder in /tmp, named from `prefix`, removed with everything
// in it (made writable first) when it goes.
struct TempFolder {
    explicit TempFolder(const std::string& prefix = "mendrel-test-");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path path;
};

}  // namespace mendrel::test
