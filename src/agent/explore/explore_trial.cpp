#include "agent/explore/explore_trial.hpp"

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "runner/api/masking.hpp"
#include "agent/run_engines/held_desktop_run.hpp"
#include "agent/live/live_relay.hpp"
#include "agent/run/error_result.hpp"
#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/json_member.hpp"
#include "core/log.hpp"
#include "desktop/client.hpp"
#include "runner/api/desktop_runs.hpp"
#include "runner/api/explore.hpp"
#include "runner/api/live.hpp"
#include "runner/api/result_records.hpp"
#include "runner/api/run.hpp"
#include "runner/api/delivered_test_builder.hpp"
#include "documents/objects/delivered_test.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using json::Json;

namespace {

constexpr std::string_view kTarget = "mendrel_agent::explore";

constexpr const char* kTrialBrowserOnly =
    "this runner explores with its browser only: desktop exploration needs explore_desktop = true, which makes its "
    "desktop untrusted (docs/tests.md §4.2)";

// A refusal that quotes what was said before the trial's run (the body's
// reader, the test's preparation, the browser's start, the desktop's
// checks): masked with the secret values the request carries (none unless
// given) and cut to an answer's bound.
MaskedAnswer error_answer(std::string_view text, const Secrets& secrets = Secrets()) {
    return MaskedAnswer::error(TextMasker::cut(secrets, text, kRefusalBound));
}

// "Passed", "Failed", "Error": the outcome as the log names it.
std::string outcome_name(runner::RunOutcome outcome) {
    switch (outcome) {
        case runner::RunOutcome::Passed: return "Passed";
        case runner::RunOutcome::Failed: return "Failed";
        case runner::RunOutcome::Error: return "Error";
    }
    return "Error";
}

// The desktop road of a trial: checks, the held desktop with its cleanups
// around the run. The answer, or the run's result.
asio::awaitable<std::variant<runner::MaskedResult, std::string>> run_desktop_trial(
    const TrialServices& services, Uuid session, std::shared_ptr<const PreparedRun> run,
    std::shared_ptr<runner::LiveState> live) {
    using Out = std::variant<runner::MaskedResult, std::string>;
    Engines& engines = *services.engines;
    if (!services.desktop_enabled) co_return Out(std::string(kTrialBrowserOnly));
    if (auto missing = desktop_apps_missing(engines)) co_return Out(*missing);

    // The desktop within 60 s, or who kept it.
    RunHolder holder;
    holder.kind = RunKind::trial;
    holder.name = run->name;
    holder.session = session;
    auto waited = co_await (hold_desktop(engines, std::move(holder)) || Clock::sleep(kTrialDesktopWait));
    if (waited.index() == 1) {
        auto current = desktop_holder(engines);
        co_return Out(fmt::format("the desktop of this runner stayed busy{}",
                                  current ? fmt::format(" ({})", holder_text(*current)) : std::string()));
    }
    DesktopHold hold = std::get<0>(std::move(waited));

    auto sessions = engines.sessions();
    if (!sessions) {
        auto message = desktop_engine_snapshot(engines).message;
        co_return Out(fmt::format("desktop: {}", message.value_or("not available")));
    }
    auto started = co_await ready_desktop_app(*sessions, std::get<documents::Desktop>(run->target).app);
    runner::MaskedResult result;
    if (auto* failure = std::get_if<DesktopRunFailure>(&started)) {
        if (failure->step == DesktopRunFailure::Step::app) co_return Out(std::move(failure->text));
        if (failure->step == DesktopRunFailure::Step::worker) co_return Out(fmt::format("desktop: {}", failure->text));
        auto tried = runner::build_prepared_test(*run, {.app = failure->app});
        result = co_await run_finished_report(*tried, fmt::format("desktop: {}", failure->text));
    } else {
        auto& ready = std::get<DesktopAppReady>(started);
        auto resolved = runner::build_prepared_test(*run, {.app = ready.app});
        result = co_await execute_trial(desktop_run_engine(ready.client), resolved, live);
        const auto cleanup_lines = co_await finish_desktop_run(*sessions, ready, *resolved);
        for (const auto& line : cleanup_lines) result.append_output_line(line);
        ready.client.reset();
    }
    hold.release();
    co_return Out(std::move(result));
}

}  // namespace

asio::awaitable<runner::MaskedResult> execute_trial(runner::RunEngine engine, std::shared_ptr<const PreparedRun> run,
                                                 std::shared_ptr<runner::LiveState> live) {
    co_return co_await runner::run_test_exploration(std::move(engine), std::move(run), std::move(live));
}

MaskedAnswer trial_answer(const runner::MaskedResult& result) { return MaskedAnswer::of_trial(result); }

runner::RunEngine desktop_run_engine(std::shared_ptr<desktop::WorkerClient> worker) {
    runner::DesktopEngine engine;
    engine.worker = std::make_shared<runner::ClientWorkerLink>(std::move(worker));
    engine.start_app = runner::start_desktop_run;
    return runner::RunEngine::desktop(std::move(engine));
}

asio::awaitable<MaskedAnswer> run_trial(TrialServices services, Uuid session, Json body) {
    // 1. The test and the secret maps.
    auto read = runner::read_trial_body(body);
    // The reader's message may quote the test's values, its secrets' among
    // them.
    if (auto* text = std::get_if<std::string>(&read))
        co_return error_answer(*text, runner::body_secrets(body, "secrets"));
    const runner::TrialBody trial = std::get<runner::TrialBody>(std::move(read));
    const documents::MendrelAgentTest& test = trial.test;

    // 2 and 3. The prepared run under the trial limits, with the secrets
    // the request delivers or withholds (looked up by the reference's name
    // without its version); the others withheld with no reason.
    auto prepared = prepare_test_run(
        test, test.timeout, 0,
        runner::SecretValues{.values = &trial.secrets, .withheld = &trial.secrets_withheld, .withhold_rest = true},
        std::nullopt, runner::run_bounds(runner::RunKind::trial));
    if (!prepared.ok())
        co_return error_answer(fmt::format("invalid test: {}", prepared.error()), Secrets(trial.secrets));
    std::shared_ptr<const PreparedRun> run = std::move(prepared).value();

    // 4. The live view, under the request's session.
    std::optional<LiveRegistration> registration;
    if (services.relay)
        registration = services.relay->register_run(LiveRunKind::session(session), run->name, runner::RunKind::trial,
                                                    run->is_desktop() ? runner::EngineKind::desktop
                                                                      : runner::EngineKind::browser,
                                                    std::nullopt);
    std::shared_ptr<runner::LiveState> live = registration ? registration->state() : nullptr;

    // 5. The browser, or the desktop.
    runner::MaskedResult result;
    if (!run->is_desktop()) {
        std::shared_ptr<runner::BrowserProcess> browser;
        std::string failure;
        try {
            browser = co_await services.engines->browser().start();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!browser) co_return error_answer(fmt::format("browser: {}", failure));
        result = co_await execute_trial(runner::RunEngine::browser(*browser), run, live);
    } else {
        auto outcome = co_await run_desktop_trial(services, session, run, live);
        // The desktop's refusals may quote the test's app.
        if (auto* text = std::get_if<std::string>(&outcome)) co_return error_answer(*text, Secrets(trial.secrets));
        result = std::get<runner::MaskedResult>(std::move(outcome));
    }

    // 6 to 8. The log line, the answer; the registration goes with the call.
    log::event(log::Level::info, kTarget, "trial run finished",
               {log::text("test", TextMasker::of_result(result->test)), log::word("result", outcome_name(result->result))});
    co_return trial_answer(result);
}

}  // namespace mendrel::agent
