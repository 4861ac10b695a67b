#include "agent/engines/desktop_run.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/error.hpp"

namespace mendrel::agent {

namespace {

std::string failure_text(const std::exception& e) {
    if (auto* err = dynamic_cast<const Error*>(&e)) return err->display();
    return e.what();
}

}  // namespace

boost::asio::awaitable<std::variant<DesktopRunReady, std::string>> ready_desktop_run(
    DesktopSessions& sessions, const runner::PreparedTest& test) {
    DesktopRunReady ready;
    std::string failure;
    try {
        ready.client = co_await sessions.ensure_desktop_worker();
    } catch (const std::exception& e) {
        failure = failure_text(e);
    }
    if (!ready.client) co_return failure;

    const std::string app = std::get<spec::Desktop>(test.target).app;
    auto checked = co_await sessions.check_run_app_shared(ready.client, app);
    if (auto* refused = std::get_if<DesktopSessions::AppRefused>(&checked)) co_return refused->text;
    ready.test = std::make_shared<runner::PreparedTest>(test);
    std::get<spec::Desktop>(ready.test->target).app = std::get<std::string>(checked);

    bool cleaned = false;
    try {
        ready.cleaned_before = co_await sessions.clean_before_run(ready.client);
        cleaned = true;
    } catch (const std::exception& e) {
        failure = failure_text(e);
    }
    if (!cleaned) co_return failure;
    co_return ready;
}

boost::asio::awaitable<std::vector<std::string>> finish_desktop_run(DesktopSessions& sessions,
                                                                    const DesktopRunReady& ready) {
    auto after = co_await sessions.clean_after_run(ready.client);
    std::vector<std::string> lines;
    if (!ready.cleaned_before.empty())
        lines.push_back(fmt::format("desktop cleanup before the run: {}", fmt::join(ready.cleaned_before, "; ")));
    if (!after.empty()) lines.push_back(fmt::format("desktop cleanup after the run: {}", fmt::join(after, "; ")));
    co_return lines;
}

}  // namespace mendrel::agent
