#include "platform/processes.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/utf8_lossy.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/service.hpp"

namespace mendrel::platform {

std::filesystem::path tscon_path() {
    const char* root = std::getenv("SystemRoot");
    std::filesystem::path base = root && *root ? std::filesystem::path(root) : system_root();
    return base / "System32" / "tscon.exe";
}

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

std::string trimmed_text(const std::string& bytes) { return std::string(trim_unicode_space(utf8::lossy(bytes))); }

}  // namespace

std::optional<std::string> transfer_session_to_console(uint32_t session) {
    auto tool = tscon_path();
    SpawnOptions options;
    options.program = tool.string();
    options.args = {std::to_string(session), "/dest:console"};
    SpawnedProcess p;
    try {
        p = spawn_with_pipes(options);
    } catch (const std::system_error& e) {
        return fmt::format("running {}: {}", tool.string(), os_error_text(e.code().value()));
    }
    p.stdin_write.reset();
    std::string out, err;
    drain(p.stdout_read.get(), p.stderr_read.get(), out, err);
    int status = 0;
    pid_t pid = p.process.pid();
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    p.process.release();
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 0) return std::nullopt;
    std::string detail = trimmed_text(err);
    if (detail.empty()) detail = trimmed_text(out);
    if (detail.empty()) detail = fmt::format("exit status exit code: {}", code);
    return fmt::format("tscon {} /dest:console failed: {}", session, detail);
}

void run_console_detach(uint32_t session) {
    auto failure = transfer_session_to_console(session);
    if (!failure)
        log::event(log::Level::info, "mdr_desktop::session", "session transferred cleanly to physical console",
                   {log::display("session", session)});
    else
        log::event(log::Level::warn, "mdr_desktop::session", "console detach failed: " + *failure,
                   {log::display("session", session)});
}

}  // namespace mendrel::platform
