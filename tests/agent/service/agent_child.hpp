#pragma once
// The built agent as a child of a test: `mendrel-agent <args>` with its
// standard output and error appended to a log file, the proxy, token and
// log settings of the test's own environment removed (a log directive may
// be given), stopped with Ctrl-C or killed when dropped.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_exe.hpp"

namespace mendrel::agent {

class AgentChild {
public:
    AgentChild(const std::vector<std::string>& args, const std::filesystem::path& log,
               const std::filesystem::path& tmpdir, const std::optional<std::string>& log_directive = std::nullopt) {
        std::string bin = test::test_binary();
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(fd, 2);
            ::dup2(fd, 1);
            // Nothing else of this process: an inherited listening socket
            // would keep the listener's port taken after the test stops it.
            ::close_range(3, ~0U, 0);
            for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                                     "all_proxy", "MENDREL_AGENT_TOKEN", "MENDREL_INSTANCE_ID", "MENDREL_LOG"})
                ::unsetenv(name);
            if (log_directive) ::setenv("MENDREL_LOG", log_directive->c_str(), 1);
            ::setenv("NO_COLOR", "1", 1);
            ::setenv("TMPDIR", tmpdir.c_str(), 1);
            std::vector<std::string> copy = args;
            std::vector<char*> argv{bin.data()};
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(bin.c_str(), argv.data());
            ::_exit(127);
        }
    }
    pid_t pid() const { return pid_; }
    // Ctrl-C, then the status.
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGINT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ~AgentChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    AgentChild(const AgentChild&) = delete;
    AgentChild& operator=(const AgentChild&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace mendrel::agent
