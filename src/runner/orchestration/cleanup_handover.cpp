/*
 * Closes a run's main phase and opens its cleanup phase. The failure is settled first, from the
 * control, the script's marker and the soft failures; the open step is closed with it, and only
 * then are deadline, counters and step set for the cleanup.
 */
#include "runner/orchestration/cleanup_handover.hpp"

#include "runner/operations/run_context/run_record.hpp"
#include "runner/orchestration/run_outcome.hpp"
#include "runner/operations/run_context/step_evidence.hpp"

namespace mendrel::runner {

std::optional<RunFailure> notice_failure(const ScriptRequest& request) {
    if (request.args.empty() || request.args[0].is_null()) return std::nullopt;
    const auto& notice = request.args[0];
    RunFailure failure{std::string(), std::nullopt, false, RunOutcome::Error};
    if (!notice.is_object()) return failure;
    if (auto message = notice.find("message"); message != notice.end() && message->is_string())
        failure.message = message->get<std::string>();
    if (auto l = notice.find("line"); l != notice.end() && l->is_number_integer()) {
        // The range is checked before narrowing: 4294967296 leaves the line unset instead of
        // wrapping to 0.
        if (l->is_number_unsigned() && l->get<uint64_t>() <= UINT32_MAX) failure.line = uint32_t(l->get<uint64_t>());
        if (!l->is_number_unsigned() && l->get<int64_t>() >= 0 && l->get<int64_t>() <= int64_t(UINT32_MAX))
            failure.line = uint32_t(l->get<int64_t>());
    }
    return failure;
}

boost::asio::awaitable<void> cleanup_transition(RunContext& run, const ScriptRequest& marker,
                                                std::optional<Clock::duration> budget) {
    std::optional<RunFailure> reported = notice_failure(marker);
    std::optional<RunFailure> main = run.control->take_failure();
    if (!reported) main = failure_the_script_met(run, std::move(main));
    // The script's own report counts only when the control held no failure.
    if (!main && reported) main = format_error_with_line(ScriptError{reported->message, reported->line});
    main = deciding_failure(main, soft_failure_message(run));
    run.main_outcome = co_await evidence_step_task(run, main);
    run.control->start_phase(budget.value_or(run.bounds().cleanup_timeout));
    reset_dialog_answers(run);
    run.actions = 0;
    // Taken before the cleanup step is opened: with three steps so far it is 3, and rows 0 to 2
    // stay the main phase's.
    run.cleanup_steps_from = run.steps.size();
    run.call_refused = false;
    begin_step(run, "cleanup");
    run.step_replaceable = true;
}

}  // namespace mendrel::runner
