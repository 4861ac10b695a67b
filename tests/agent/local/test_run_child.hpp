// What the tests of `test run` as a child process share: its arguments, a
// quiet environment, a port nothing listens on, and the agent's folders
// left behind.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/chromium.hpp"
#include "support/run_exe.hpp"

namespace mendrel::test {

inline ExeEnv quiet_env(const std::filesystem::path& tmp) {
    return {{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"},          {"HTTPS_PROXY", std::nullopt},
            {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
            {"TMPDIR", tmp.string()}};
}

inline std::vector<std::string> run_args(const std::filesystem::path& test, const std::filesystem::path& out,
                                         std::vector<std::string> extra = {},
                                         const std::string& chromium = chromium_path()) {
    std::vector<std::string> args = {"test",         "run",   test.string(), "--chromium", chromium,
                                     "--no-sandbox", "--out", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A port of 127.0.0.1 that nothing listens on. Its socket stays bound (and
// never listens) while the program lives: a port let go could be handed to
// any other program's server on this machine before the test connects.
inline uint16_t closed_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// The agent's own folders left in a temporary folder (the profile and the
// run's files); Chromium's socket folder, which a killed browser leaves, is
// the sweep's.
inline std::vector<std::string> agent_folders(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().starts_with("mendrel-")) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace mendrel::test
