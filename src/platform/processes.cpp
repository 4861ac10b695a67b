#include "platform/processes.hpp"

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
    auto [out, err, status] = platform::finish_tool(p);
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
