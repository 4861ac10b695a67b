/*
 * Answers --version or -V, as the first argument, with the version and exit code 0; everything
 * else gets an error and 1.
 */
#include "agent/main.hpp"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "core/error.hpp"

namespace mendrel::agent {

namespace {

constexpr const char* kVersion = MENDREL_VERSION " (" MENDREL_COMMIT ")";

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // Writing to a closed pipe then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc >= 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
        std::printf("mendrel-agent %s\n", kVersion);
        return 0;
    }
    std::fprintf(stderr, "error: the command line is not available in this build yet\n");
    return 1;
}

}  // namespace mendrel::agent
