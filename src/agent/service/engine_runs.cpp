#include "agent/service/engine_runs.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/service/run_state.hpp"
#include "core/error.hpp"
#include "runner/run/run_entry.hpp"

namespace mendrel::agent {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

std::string failure_text(const std::exception& e) {
    if (auto* err = dynamic_cast<const Error*>(&e)) return err->display();
    return e.what();
}

}  // namespace

boost::asio::awaitable<runner::RunResult> run_on_browser(std::shared_ptr<Engines> engines,
                                                         std::shared_ptr<const PreparedRun> run,
                                                         std::shared_ptr<const runner::RunOptions> options) {
    std::shared_ptr<runner::BrowserProcess> browser;
    std::string failure;
    try {
        browser = co_await start_browser_engine(engines->browser);
    } catch (const std::exception& e) {
        failure = failure_text(e);
    }
    if (!browser) co_return run_finished_report(*run, "browser: " + failure);
    co_return co_await runner::run_test_entry(runner::RunEngine::browser(*browser), run, options);
}

boost::asio::awaitable<std::optional<runner::RunResult>> run_on_desktop(
    std::shared_ptr<Engines> engines, std::shared_ptr<const PreparedRun> run, RunHolder holder, Clock::duration limit,
    std::shared_ptr<const runner::RunOptions> options) {
    if (auto missing = desktop_apps_missing(*engines)) co_return run_finished_report(*run, "desktop: " + *missing);
    auto sessions = engines->sessions;
    if (!sessions) {
        // No desktop engine runs here (desktop_user unset, or none built).
        auto message = desktop_engine_snapshot(*engines).message;
        co_return run_finished_report(*run, "desktop: " + message.value_or("not available"));
    }

    // A free desktop is taken at once, whatever time is left.
    DesktopHold hold;
    if (auto free = engines->desktop_permit.try_acquire()) {
        hold = hold_desktop_as(std::move(*free), engines->holder_slot, std::move(holder));
    } else {
        auto waited = co_await (hold_desktop(*engines, std::move(holder)) || Clock::sleep(limit));
        if (waited.index() != 0) co_return std::nullopt;
        hold = std::get<0>(std::move(waited));
    }

    std::shared_ptr<desktop::WorkerClient> client;
    std::string failure;
    try {
        client = co_await sessions->ensure_desktop_worker();
    } catch (const std::exception& e) {
        failure = failure_text(e);
    }
    if (!client) co_return run_finished_report(*run, "desktop: " + failure);

    const auto& target = std::get<spec::Desktop>(run->target);
    auto checked = co_await sessions->check_run_app_shared(client, target.app);
    if (auto* refused = std::get_if<DesktopSessions::AppRefused>(&checked))
        co_return run_finished_report(*run, "desktop: " + refused->text);
    auto to_run = std::make_shared<runner::PreparedTest>(*run);
    std::get<spec::Desktop>(to_run->target).app = std::get<std::string>(checked);

    std::vector<std::string> before;
    bool cleaned = false;
    try {
        before = co_await sessions->clean_before_run(client);
        cleaned = true;
    } catch (const std::exception& e) {
        failure = failure_text(e);
    }
    if (!cleaned) co_return run_finished_report(*run, "desktop: " + failure);

    runner::RunResult result = co_await sessions->run_desktop_test(client, to_run, options);
    auto after = co_await sessions->clean_after_run(client);
    if (!before.empty())
        append_line(result.output, fmt::format("desktop cleanup before the run: {}", fmt::join(before, "; ")));
    if (!after.empty())
        append_line(result.output, fmt::format("desktop cleanup after the run: {}", fmt::join(after, "; ")));
    client.reset();
    hold.release();
    co_return result;
}

}  // namespace mendrel::agent
