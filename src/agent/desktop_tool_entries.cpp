// The entries of the desktop tools (`desktop apps`, `desktop inspect`).

#include <cstdio>

#include "agent/desktop_tools.hpp"
#include "agent/entries.hpp"
#include "agent/tool_worker.hpp"
#include "core/terminal_text.hpp"
#include "platform/simulated_desktop/missing_desktop.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

namespace {

// The desktop tools start this executable as their worker and print the
// snapshot tree as the runner does.
DesktopToolEnv desktop_tool_env() {
    DesktopToolEnv env;
    env.start_worker = &start_tool_worker;
    env.render_tree = [](const json::Json& tree) { return runner::print_ui_tree(tree); };
    env.out = [](std::string_view text) { write_terminal(stdout, text); };
    env.err = [](std::string_view text) { write_terminal(stderr, text); };
    return env;
}

}  // namespace

bool desktop_missing() {
    auto missing = platform::desktop::missing_desktop_text();
    if (missing) write_terminal(stderr, "error: " + *missing + "\n");
    return missing.has_value();
}

boost::asio::awaitable<int> desktop_apps_command(bool json) {
    if (desktop_missing()) co_return 2;
    co_return co_await run_desktop_apps(desktop_tool_env(), json);
}

boost::asio::awaitable<int> desktop_inspect_command(std::string app, std::optional<Path> screenshot) {
    if (desktop_missing()) co_return 1;
    co_return co_await run_desktop_inspect(desktop_tool_env(), std::move(app), std::move(screenshot));
}

}  // namespace mendrel::agent
