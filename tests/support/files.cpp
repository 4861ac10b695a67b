/*
 * Reads files whole and keeps a temporary folder for as long as its TempFolder object lives: the
 * constructor makes it, write fills it and the destructor removes it.
 */
#include "support/files.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace mendrel::test {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TempFolder::TempFolder(const std::string& prefix) : TempFolder(Options{.prefix = prefix}) {}

TempFolder::TempFolder(const Options& options) : owner_(::getpid()) {
    // in_memory wins when short_path is set as well.
    const fs::path base = options.in_memory    ? fs::path("/dev/shm")
                          : options.short_path ? fs::path("/tmp")
                                               : fs::temp_directory_path();
    std::string pattern = (base / (options.prefix + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the X characters in pattern itself, so pattern is the
    // real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder " + pattern);
    path = pattern;
    if (options.mode) fs::permissions(path, *options.mode);
}

TempFolder::~TempFolder() {
    if (::getpid() != owner_) return;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Errors go to ec, because an exception must not leave a destructor; whether the folder
        // still exists decides if another of the 100 tries, 50 ms apart, is made.
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
        if (!fs::exists(path, ec)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

fs::path TempFolder::write(const fs::path& relative, const std::string& text) const {
    const fs::path file = path / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

}  // namespace mendrel::test
