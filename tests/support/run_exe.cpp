/*
 * Runs a program as a child process and gathers its output and exit status. The constructor forks
 * with stdout and stderr on two pipes, or on one pseudo-terminal whose output all counts as
 * stdout; `read_some` then takes one round of output, and both waits loop on it. `wait` drains the
 * streams to their end before it reaps the child, so a child that fills a pipe is not left
 * blocked.
 */
#include "support/run_exe.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mendrel::test {

std::string test_binary() {
    const char* bin = std::getenv("MENDREL_TEST_BIN");
    return bin ? bin : std::string(MENDREL_BINARY_DIR) + "/mendrel-agent";
}

namespace {

[[noreturn]] void exec_child(std::string bin, const std::vector<std::string>& args, const ExeEnv& env,
                             const std::optional<std::string>& cwd) {
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    // 126 tells a failed chdir from a failed exec, which exits with 127.
    if (cwd && ::chdir(cwd->c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : env) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    std::vector<char*> argv;
    argv.push_back(bin.data());
    // `execv` wants mutable pointers, so they point into this copy, which must not change before
    // the exec.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
}

}  // namespace

RunningExe::RunningExe(std::string bin, const std::vector<std::string>& args, const ExeEnv& env,
                       const std::optional<std::string>& cwd, bool on_terminal) {
    if (on_terminal) {
        int terminal = -1;
        pid_ = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid_ == 0) exec_child(std::move(bin), args, env, cwd);
        fds_[0] = terminal;
        return;
    }
    int out_pipe[2], err_pipe[2];
    // Close-on-exec drops the child's original pipe ends, while the `dup2` copies on 1 and 2 stay
    // open. The parent closes its write ends after the fork, or its reads would never see the end.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        exec_child(std::move(bin), args, env, cwd);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    fds_[0] = out_pipe[0];
    fds_[1] = err_pipe[0];
}

RunningExe::~RunningExe() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

bool RunningExe::read_some() {
    // `poll` skips negative descriptors, so a stream already closed keeps its slot without waking
    // anything.
    pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (fds_[0] < 0 && fds_[1] < 0) return false;
    if (::poll(fds, 2, -1) < 0) return errno == EINTR;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        // A terminal whose program has ended reads as an error (EIO).
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
            ::close(fds_[i]);
            fds_[i] = -1;
            continue;
        }
        (i == 0 ? read_.out : read_.err).append(buf, static_cast<size_t>(n));
    }
    return true;
}

void RunningExe::hang_up() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
}

// Searches all of stderr so far, so text split across two reads is still found.
bool RunningExe::wait_for_err(const std::string& text) {
    while (read_.err.find(text) == std::string::npos)
        if (!read_some()) return false;
    return true;
}

ExeResult RunningExe::wait() {
    while (read_some()) {
    }
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    // The child is reaped, so the destructor must not signal a pid the system may have reused.
    pid_ = -1;
    ExeResult r = std::move(read_);
    // A child killed by SIGKILL (9) gives 137, as in a shell.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

ExeResult run_program(std::string bin, const std::vector<std::string>& args, const ExeEnv& env,
                      const std::optional<std::string>& cwd) {
    return RunningExe(std::move(bin), args, env, cwd).wait();
}

ExeResult run_exe(const std::vector<std::string>& args, const ExeEnv& env, const std::optional<std::string>& cwd) {
    return run_program(test_binary(), args, env, cwd);
}

}  // namespace mendrel::test
