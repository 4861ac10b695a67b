/*
 * Carries one prepared run through the shared browser or the desktop and hands back its masked
 * result. A browser that cannot be started, or a desktop that cannot be made ready, becomes a
 * finished error report, so callers treat it like any other result. An empty optional from the
 * desktop path means one thing: the desktop was not had in time.
 */
#include "agent/service/engine_runs.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/run_engines/held_desktop_run.hpp"
#include "agent/run/open_log.hpp"
#include "agent/service/run_state.hpp"
#include "agent/run/error_result.hpp"
#include "core/error.hpp"
#include "runner/api/run.hpp"

namespace mendrel::agent {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

}  // namespace

boost::asio::awaitable<runner::MaskedResult> run_on_browser(std::shared_ptr<Engines> engines,
                                                         std::shared_ptr<const PreparedRun> run,
                                                         std::shared_ptr<const runner::RunOptions> options) {
    std::shared_ptr<runner::BrowserProcess> browser;
    // A catch handler cannot co_await, so the message is kept here and the error report is awaited
    // after the block.
    std::string failure;
    const auto launch_started = Clock::now();
    try {
        browser = co_await engines->browser().start();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Comes before the null check, so a failed start is logged too, with a null browser.
    log_browser_wait(launch_started, browser.get(), run->name);
    if (!browser) co_return co_await run_finished_report(*run, "browser: " + failure);
    auto result = co_await runner::run_test_entry(runner::RunEngine::browser(*browser), run, options);
    auto ex = co_await boost::asio::this_coro::executor;
    after_browser_run(engines, browser, *result, ex);
    co_return result;
}

boost::asio::awaitable<std::optional<runner::MaskedResult>> run_on_desktop(
    std::shared_ptr<Engines> engines, std::shared_ptr<const PreparedRun> run, RunHolder holder, Clock::duration limit,
    std::shared_ptr<const runner::RunOptions> options) {
    if (auto missing = desktop_apps_missing(*engines))
        co_return co_await run_finished_report(*run, "desktop: " + *missing);
    auto sessions = engines->sessions();
    if (!sessions) {
        // No desktop engine runs here (desktop_user unset, or none built).
        auto message = desktop_engine_snapshot(*engines).message;
        co_return co_await run_finished_report(*run, "desktop: " + message.value_or("not available"));
    }

    // A free desktop is taken at once, whatever time is left.
    DesktopHold hold;
    if (auto free = engines->try_take_desktop()) {
        hold = engines->hold_desktop_with(std::move(*free), std::move(holder));
    } else {
        // Whichever ends first cancels the other: index 0 is the hold, index 1 the elapsed limit.
        // With a limit of 0 a busy desktop gets practically no wait.
        auto waited = co_await (hold_desktop(*engines, std::move(holder)) || Clock::sleep(limit));
        if (waited.index() != 0) co_return std::nullopt;
        hold = std::get<0>(std::move(waited));
    }

    auto started = co_await ready_desktop_run(*sessions, *run);
    if (auto* failure = std::get_if<std::string>(&started))
        co_return co_await run_finished_report(*run, "desktop: " + *failure);
    auto& ready = std::get<DesktopRunReady>(started);

    runner::MaskedResult result = co_await sessions->run_desktop_test(ready.client, ready.test, options);
    // Cleans up while the desktop is still held, so the next holder does not start in the middle
    // of it. Its lines join the result's output before the result leaves here.
    const auto cleanup_lines = co_await finish_desktop_run(*sessions, ready, *ready.test);
    for (const auto& line : cleanup_lines) result.append_output_line(line);
    ready.client.reset();
    hold.release();
    co_return result;
}

}  // namespace mendrel::agent
