#include "usage/srum/esentutl.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8_lossy.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/sessions.hpp"

namespace mendrel::usage {

std::filesystem::path esentutl_path() { return platform::current_exe().parent_path() / "mendrel-esentutl"; }

namespace {

// Reads both pipes to their end.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

void run_esentutl(const std::vector<std::string>& args) {
    platform::SpawnOptions options;
    try {
        options.program = esentutl_path().string();
    } catch (const std::system_error& e) {
        throw Error(platform::os_error_text(e.code().value()));
    }
    options.args = args;
    platform::SpawnedProcess p;
    try {
        p = platform::spawn_with_pipes(options);
    } catch (const std::system_error& e) {
        throw Error(platform::os_error_text(e.code().value()));
    }
    p.stdin_write.reset();  // the tool reads nothing
    std::string out, err;
    drain(p.stdout_read.get(), p.stderr_read.get(), out, err);
    int status = 0;
    pid_t pid = p.process.pid();
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    p.process.release();
    std::string exit;
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (code == 0) return;
        exit = fmt::format("exit code: {}", code);
    } else {
        exit = fmt::format("signal: {}", WTERMSIG(status));
    }
    std::string output(trim_unicode_space(utf8::lossy(out)));
    std::string suffix =
        output.find("-1032") != std::string::npos ? " \u2014 the live database can only be copied as LocalSystem" : "";
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    throw Error(fmt::format("esentutl {}: {}{}\n{}", joined, exit, suffix, output));
}

}  // namespace mendrel::usage
