#include "agent/run_engines/held_desktop_run.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/error.hpp"
#include "core/heavy_pool.hpp"
#include "core/off_runtime.hpp"
#include "runner/api/delivered_test_builder.hpp"
#include "runner/api/masking.hpp"

namespace mendrel::agent {

boost::asio::awaitable<std::variant<DesktopAppReady, DesktopRunFailure>> ready_desktop_app(DesktopSessions& sessions,
                                                                                          std::string app) {
    using Step = DesktopRunFailure::Step;
    DesktopAppReady ready;
    std::string failure;
    try {
        ready.client = co_await sessions.ensure_desktop_worker();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!ready.client) {
        DesktopRunFailure out{Step::worker, std::move(failure), std::nullopt};
        co_return out;
    }

    auto checked = co_await sessions.check_run_app_shared(ready.client, app);
    if (auto* refused = std::get_if<DesktopSessions::AppRefused>(&checked)) {
        DesktopRunFailure out{Step::app, refused->text, std::nullopt};
        co_return out;
    }
    ready.app = std::get<std::string>(std::move(checked));

    bool cleaned = false;
    try {
        ready.cleaned_before = co_await sessions.clean_before_run(ready.client);
        cleaned = true;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!cleaned) {
        DesktopRunFailure out{Step::cleanup, std::move(failure), ready.app};
        co_return out;
    }
    co_return ready;
}

boost::asio::awaitable<std::variant<DesktopRunReady, std::string>> ready_desktop_run(
    DesktopSessions& sessions, const runner::PreparedTest& test) {
    auto started = co_await ready_desktop_app(sessions, std::get<documents::Desktop>(test.target).app);
    if (auto* failure = std::get_if<DesktopRunFailure>(&started)) co_return std::move(failure->text);
    DesktopRunReady ready;
    static_cast<DesktopAppReady&>(ready) = std::get<DesktopAppReady>(std::move(started));
    ready.test = runner::build_prepared_test(test, {.app = ready.app});
    co_return ready;
}

boost::asio::awaitable<std::vector<MaskedText>> finish_desktop_run(DesktopSessions& sessions,
                                                                   const DesktopAppReady& ready,
                                                                   const runner::PreparedTest& test) {
    auto after = co_await sessions.clean_after_run(ready.client);
    std::vector<std::string> lines;
    if (!ready.cleaned_before.empty())
        lines.push_back(fmt::format("desktop cleanup before the run: {}", fmt::join(ready.cleaned_before, "; ")));
    if (!after.empty()) lines.push_back(fmt::format("desktop cleanup after the run: {}", fmt::join(after, "; ")));
    std::vector<MaskedText> masked;
    if (lines.empty()) co_return masked;
    // The table of the test's secrets is made off the runtime, as a run's is.
    masked = co_await off_runtime(heavy_pool(), [&] {
        const Secrets secrets = runner::test_secrets(test);
        std::vector<MaskedText> out;
        for (const auto& line : lines) out.push_back(TextMasker::cut(secrets, line));
        return out;
    });
    co_return masked;
}

}  // namespace mendrel::agent
