#include "runner/orchestration/run_setup.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "runner/mask/text_masker.hpp"
#include "core/channel.hpp"
#include "core/deadline_race.hpp"
#include "core/heavy_pool.hpp"
#include "core/log.hpp"
#include "core/off_runtime.hpp"
#include "core/task.hpp"
#include "runner/engines/browser/browser_life.hpp"
#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/surfaces/live/live_state.hpp"
#include "runner/surfaces/page/navigate.hpp"
#include "core/web_url.hpp"
#include "core/work_pools.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/orchestration/result_completion.hpp"
#include "runner/orchestration/run_outcome.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/operations/run_context/run_secrets.hpp"
#include "runner/operations/run_context/step_evidence.hpp"
#include "runner/orchestration/step_loop.hpp"
#include "runner/orchestration/cleanup_handover.hpp"
#include "runner/engines/script/host/script_task.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using json::Json;

namespace {

// The start URL of a browser test.
const std::string* start_url(const PreparedTest& test) {
    if (const auto* browser = std::get_if<documents::Browser>(&test.target)) return &browser->start_url;
    return nullptr;
}

// Opens the start page; what the site answered it, for the local reader,
// with a note when that was an error status (the page is loaded all the
// same). A main answer that was the guard's own fails the start, as any
// failed navigation.
asio::awaitable<std::optional<std::string>> open_start_page(RunContext& run, RunResult& result, const std::string& url,
                                                            Clock::time_point deadline) {
    const auto* browser = run.surface ? run.surface->browser() : nullptr;
    if (!browser || !browser->page) co_return std::nullopt;
    LiveState* live = run.live();
    if (live) live->begin_action(std::string(kOpNavigate), std::nullopt, Json(url), std::nullopt);
    const auto navigation_started = Clock::now();
    auto raced = co_await (navigate_page_answer(*browser->page, url) || run.control->sleep_until(deadline));
    {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - navigation_started).count();
        log::event(log::Level::debug, "mdr_runner::open", "start navigation",
                   {log::display("ms", ms), log::display("ended", raced.index() == 0)});
    }
    if (live) live->end_action(true);
    // The step "start" is the navigation's: its time counts from it.
    if (raced.index() == 1) {
        ensure_open_step(run, navigation_started);
        // The run's time ran out in the start page's navigation (a page
        // whose own script never yields, a site that never answers): the
        // timeout names it, as it names any operation it cut.
        run.control->timeout_error(std::nullopt);
        if (auto failure = run.control->failure();
            failure && !failure->stopped && failure->message == run.control->timeout_text()) {
            failure->message += " (start: navigation to " + TextMasker::cut(run.secrets, url).str() + ")";
            run.control->set_failure(std::move(*failure));
        }
        co_return std::nullopt;
    }
    auto& outcome = std::get<0>(raced);
    if (!outcome.ok()) {
        ensure_open_step(run, navigation_started);
        fail_operation(run, std::move(outcome).error(), "start", std::nullopt);
        co_return std::nullopt;
    }
    const NavigationAnswer& answer = outcome.value();
    // The address may hold what the site was given (a password it sent
    // back in a redirect): masked before it is told anywhere.
    if (answer.status) result.start_page = RunResult::StartPage{TextMasker::whole(run.secrets, answer.url).take(), *answer.status};
    if (answer.status && *answer.status >= 400)
        co_return TextMasker::whole(run.secrets, fmt::format("start page {} answered {}", answer.url, *answer.status)).take();
    co_return std::nullopt;
}

// The params as one compact JSON object; "{}" when empty or unwritable.
std::string params_text(const Json& params) {
    if (!params.is_object() || params.empty()) return "{}";
    try {
        return json::write(params);
    } catch (const std::exception&) {
        return "{}";
    }
}

using EngineEnd = OneShot<std::optional<ScriptError>>;

// The engine task on the pool; its end (or its failure) goes to `done`.
void start_engine(asio::any_io_executor ex, asio::thread_pool& pool, const PreparedTest& test, RequestSender sender,
                  std::shared_ptr<RunControl> control, EngineEnd::Sender done) {
    auto slot = std::make_shared<EngineEnd::Sender>(std::move(done));
    asio::co_spawn(ex,
                   spawn_script_task(pool, test.script, params_text(test.params), std::move(sender),
                                     std::move(control), script_lines_text(test.lines)),
                   [slot](std::exception_ptr e, std::optional<ScriptError> result) {
                       if (!e) {
                           slot->send(std::move(result));
                           return;
                       }
                       slot->send(ScriptError{fmt::format("script engine: {}", broken_off_text(e)), std::nullopt});
                   });
}

}  // namespace

asio::thread_pool& default_script_pool() {
    return work_pools().lane(WorkKind::script);
}

RunOutcome run_outcome_of(StepOutcome outcome) {
    switch (outcome) {
        case StepOutcome::Failed: return RunOutcome::Failed;
        case StepOutcome::Error: return RunOutcome::Error;
        case StepOutcome::Passed:
        case StepOutcome::NotRun: return RunOutcome::Passed;
    }
    return RunOutcome::Error;
}

namespace {

// The record's parts the phases share: the surface, the browser's life, the
// dispatcher and, when the run keeps one, the trace. A value this short is
// masked wherever its characters stand, ordinary text included; said once
// per run, by name only.
void fill_run_record(RunContext& run, const PreparedTest& test, const RunOptions& options,
                     std::optional<Surface> session, RunSetupServices& services) {
    for (const auto& name : short_secret_names(test))
        log::warn("mdr_runner::secrets",
                  "secret {} is shorter than 4 characters: masking it will mask ordinary text too", OwnText(name));
    run.surface = std::move(session);
    run.browser_life = std::move(services.browser_life);
    run.dispatcher = services.dispatcher ? std::move(services.dispatcher) : ScriptDispatcher(dispatch_script_op);
    if (options.force_trace || test.evidence == documents::EvidenceMode::trace ||
        test.evidence == documents::EvidenceMode::always) {
        run.trace = std::make_unique<RunTrace>(test.bounds.max_evidence);
        run.trace->secrets = run.secrets;
    }
}

// The start page of a browser test. The site's own error status is no
// output of the script: it is logged, and the local summary tells it.
asio::awaitable<void> open_test_start_page(RunContext& run, RunResult& result, const PreparedTest& test,
                                           Clock::time_point deadline) {
    if (test.is_desktop()) co_return;
    const std::string* url = start_url(test);
    if (!url) co_return;
    if (auto note = co_await open_start_page(run, result, *url, deadline)) {
        // Masked already, and cut here: the address may be of any length.
        log::info("mdr_runner::run", "{}", TextMasker::cut(run.secrets, *note));
        result.notes.push_back(std::move(*note));
    }
}

// What the script's part of a run leaves for its outcome.
struct ScriptPart {
    std::optional<ScriptError> error;
    // The soft failures of the main phase; those after them are the
    // cleanup's.
    size_t main_soft_failures = 0;
    bool cleanup_skipped = false;
};

// The script's marker between its main phase and its cleanup.
asio::awaitable<void> hand_over_to_cleanup(RunContext& run, ScriptRequest& marker,
                                           std::optional<Clock::time_point>& late_until, ScriptPart& part,
                                           const RunSetupServices& services) {
    RunControl& control = *run.control;
    // A main phase that failed on a browser that no longer answers: its
    // cleanup would only wait on it, past the run's end. The run ends now,
    // its cleanup meeting the browser's end as its error. The question ends
    // by the run's wait bound, so that what follows it (the abort adds
    // nothing to the end bound) still comes before the run's end.
    if (services.browser_not_answering && !control.aborted())
        if (auto failed = control.failure(); failed && !failed->stopped)
            if (co_await services.browser_not_answering(control.wait_bound()))
                control.abort(fmt::format("browser: {}", kBrowserNotAnswering), CleanupOnAbort::fails);
    // A late engine leaves the cleanup what its wait did not use.
    std::optional<Clock::duration> cleanup_budget;
    if (late_until) cleanup_budget = std::max(Clock::duration::zero(), *late_until - Clock::now());
    late_until.reset();
    co_await cleanup_transition(run, marker, cleanup_budget);
    part.main_soft_failures = run.soft_failures.size();
    if (control.run_aborted()) {
        // A run aborted as a whole runs no cleanup: its functions never
        // start. A stop lists its step as not run, for the stop's reason; a
        // failure that left nothing to run it on (its browser) is its error,
        // which the cleanup phase holds already and closes its step with
        // below.
        std::string reason = control.failure() ? control.failure()->message : std::string("stopped");
        if (control.cleanup_on_abort() == CleanupOnAbort::skipped) {
            skip_open_step(run, reason);
            part.cleanup_skipped = true;
        }
        answer_request(marker, ScriptReply::err(std::move(reason)));
        co_return;
    }
    answer_request(marker, ScriptReply::ok(nullptr));
}

// The script on its engine, each call it asks answered by the steps, until
// it ends or its time does.
asio::awaitable<ScriptPart> run_script(RunContext& run, const PreparedTest& test, const RunSetupServices& services,
                                       Clock::time_point run_deadline) {
    RunControl& control = *run.control;
    ScriptPart part;
    auto ex = co_await asio::this_coro::executor;
    auto [sender, receiver] = make_request_channel();
    auto engine_end = EngineEnd::make();
    start_engine(ex, services.pool ? *services.pool : default_script_pool(), test, std::move(sender), run.control,
                 std::move(engine_end.first));
    const Clock::time_point engine_deadline =
        saturating_after(saturating_after(run_deadline, kEngineGrace), test.bounds.cleanup_timeout);

    // A main phase that has ended (at its deadline, or at the service's
    // cancel) still owes the script its cleanup: an engine slow to come to
    // the end of its script (its thread kept from the processor) is waited
    // for into the cleanup's own time, which the wait then uses up, rather
    // than given up at the main phase's bound. A run aborted as a whole runs
    // no cleanup and waits no longer.
    std::optional<Clock::time_point> late_until;
    while (true) {
        // An engine that neither asks nor ends is given up at the phase's
        // wait bound (the phase moves at the cleanup marker).
        const Clock::time_point wait_until = std::min(engine_deadline, late_until.value_or(control.wait_bound()));
        // An abort wakes the wait once: what is left of the script's end is
        // then bounded by the abort's own end bound.
        std::optional<std::optional<ScriptRequest>> next;
        if (late_until)
            next = co_await until_deadline(receiver.receive(), wait_until, control.wait_run_aborted());
        else if (control.aborted())
            next = co_await until_deadline(receiver.receive(), wait_until);
        else
            next = co_await until_deadline(receiver.receive(), wait_until, control.wait_aborted());
        if (!next && !late_until && control.aborted() && Clock::now() < control.wait_bound()) continue;
        if (!next && !late_until && !run.main_outcome && !control.run_aborted()) {
            late_until = saturating_after(Clock::now(), test.bounds.cleanup_timeout);
            continue;
        }
        if (!next) {
            control.timeout_error(std::nullopt);
            break;
        }
        auto request = std::move(*next);
        if (!request) {  // the engine has finished
            run.script_ended = Clock::now();
            break;
        }
        if (request->op == kEndOfScriptOp) {
            co_await hand_over_to_cleanup(run, *request, late_until, part, services);
            continue;
        }
        ScriptReply answer = co_await run_steps(run, request->op, request->args, request->line);
        if (answer.is_error) run.call_refused = true;
        answer_request(*request, std::move(answer));
    }

    receiver.close();
    auto ended = co_await (engine_end.second.receive() || Clock::sleep_until(control.bounded(kEngineEndWait)));
    if (ended.index() == 1) {
        control.timeout_error(std::nullopt);
    } else if (auto& got = std::get<0>(ended)) {
        part.error = std::move(*got);
    } else {
        part.error = ScriptError{"script engine: the task ended without a result", std::nullopt};
    }
    co_return part;
}

// The run's outcome and message, from the failure that decides and the
// phases' own outcomes.
asio::awaitable<void> decide_outcome(RunContext& run, RunResult& result, const ScriptPart& part) {
    std::optional<RunFailure> final_failure = run.control->failure();
    if (!final_failure) final_failure = format_error_with_line(part.error);
    if (run.script_ended && !part.error) final_failure = failure_the_script_met(run, std::move(final_failure));

    if (part.cleanup_skipped) {
        result.result = run_outcome_of(run.main_outcome->outcome);
        result.message = run.main_outcome->message;
    } else if (!run.main_outcome) {
        const std::optional<RunFailure> deciding = deciding_failure(final_failure, soft_failure_message(run));
        PhaseOutcome phase = co_await evidence_step_task(run, deciding);
        result.result = run_outcome_of(phase.outcome);
        result.message = std::move(phase.message);
    } else {
        // A soft failure of the cleanup fails the run as one of the script
        // does: a passed run whose cleanup checks failed has not passed.
        const std::optional<RunFailure> cleanup_soft = soft_failure_message(run, part.main_soft_failures);
        const std::optional<RunFailure> deciding = deciding_failure(final_failure, cleanup_soft);
        const bool soft_decides = cleanup_soft && deciding == cleanup_soft;
        PhaseOutcome cleanup = co_await evidence_step_task(run, deciding);
        const PhaseOutcome& main = *run.main_outcome;
        if (soft_decides && main.outcome == StepOutcome::Passed) {
            result.result = run_outcome_of(cleanup.outcome);
            result.message = std::move(cleanup.message);
        } else if (cleanup.outcome != StepOutcome::Passed && main.outcome == StepOutcome::Passed) {
            result.result = RunOutcome::Error;
            result.message = fmt::format("cleanup failed: {}", cleanup.message.value_or(""));
        } else if (main.outcome == StepOutcome::Passed && !main.message && deciding && deciding->stopped) {
            // Stopped in the cleanup, as asked, after a main phase that passed.
            result.result = RunOutcome::Passed;
            result.message = std::move(cleanup.message);
        } else {
            result.result = run_outcome_of(main.outcome);
            result.message = main.message;
        }
    }
}

}  // namespace

asio::awaitable<RunResult> run_setup(RunResult result, Clock::time_point run_started, std::optional<Surface> session,
                                     std::shared_ptr<RunControl> control, std::shared_ptr<const PreparedTest> test,
                                     std::shared_ptr<const RunOptions> options, Secrets secrets,
                                     bool open_start_page_flag,
                                     RunSetupServices services) {
    RunContext run(test, options, control, result.run_id, run_started, std::move(secrets));
    fill_run_record(run, *test, *options, std::move(session), services);
    const Clock::time_point run_deadline = control->deadline();

    if (open_start_page_flag) co_await open_test_start_page(run, result, *test, run_deadline);

    // The script, unless the run already failed.
    ScriptPart part;
    if (!control->failure()) part = co_await run_script(run, *test, services, run_deadline);

    co_await decide_outcome(run, result, part);
    require_stop_step(run, result);

    // The rest of the result. Its evidence documents (console, network,
    // trace) run to megabytes of JSON: written off the runtime, at its
    // priority (the page may still be busy in the browser meanwhile).
    co_await off_runtime(run_end_pool(), [&] { complete_result(run, result); });
    co_return result;
}

}  // namespace mendrel::runner
