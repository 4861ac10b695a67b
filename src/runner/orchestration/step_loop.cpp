#include "runner/mask/text_masker.hpp"
#include "runner/orchestration/step_loop.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/deadline_race.hpp"
#include "core/log.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/surfaces/live/live_state.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/page_answer.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/orchestration/action_summary.hpp"
#include "runner/orchestration/operation_record.hpp"
#include "runner/orchestration/run_outcome.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/operations/run_context/step_evidence.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

ScriptReply ended() { return ScriptReply::err(std::string(kRunEnded)); }

std::string first_text(const std::vector<Json>& args) {
    if (!args.empty() && args[0].is_string()) return args[0].get<std::string>();
    return {};
}

const Surface::Browser* browser_of(const RunContext& run) { return run.surface ? run.surface->browser() : nullptr; }

// The run's current page's number, when the run is on a page.
std::optional<uint64_t> current_page_index(const RunContext& run) {
    const auto* browser = browser_of(run);
    if (!browser || !browser->page || !browser->page->state) return std::nullopt;
    return browser->page->state->number;
}

bool current_page_closed(const RunContext& run) {
    const auto* browser = browser_of(run);
    return browser && browser->page && browser->page->state && browser->page->state->closed();
}

std::optional<uint64_t> page_detail(const RunContext& run) {
    auto index = current_page_index(run);
    if (!index || *index == 0) return std::nullopt;
    return index;
}

// Whether the run was asked to stop after the step at `row`, named as the
// script named it; the stop is then recorded (outcome passed).
bool stop_after(RunContext& run, std::optional<size_t> row) {
    const auto& stop = run.options->stop_after_step;
    if (!stop || !row) return false;
    // The recorded name is masked: so is the name asked for.
    if (declared_step_name(run, *row) != TextMasker::whole(run.secrets, *stop).take()) return false;
    run.control->record_failure(RunFailure{fmt::format("stopped after step {}", run.steps[*row].name), std::nullopt,
                                           true, RunOutcome::Passed});
    return true;
}

asio::awaitable<ScriptReply> handle_step(RunContext& run, const std::vector<Json>& args, std::optional<uint32_t> line) {
    std::string name = first_text(args);
    if (name.empty())
        co_return ScriptReply::err(fail_operation(run, StepError::error("a step needs a name"), kOpStep, line));
    // The cleanup's steps are listed under this prefix: a main step named so
    // would read as one of them, and a stop after it would be ambiguous.
    if (!run.in_cleanup() && name.starts_with(kCleanupStepPrefix))
        co_return ScriptReply::err(fail_operation(
            run,
            StepError::error(fmt::format("a step's name cannot begin with \"{}\" (the cleanup's steps are listed so)",
                                         kCleanupStepPrefix)),
            kOpStep, line));
    // The step that ends, when one does: the run stops after it when asked.
    std::optional<size_t> ended_row;
    if (run.in_cleanup() && run.step_replaceable) {
        run.step_replaceable = false;
        if (!run.steps.empty()) run.steps.pop_back();
        run.step_open = false;
    } else if (run.step_open) {
        if (!run.steps.empty()) ended_row = run.steps.size() - 1;
        co_await finish_step(run, StepOutcome::Passed, std::nullopt, std::nullopt);
    }
    if (stop_after(run, ended_row)) co_return ended();
    begin_step(run, run.in_cleanup() ? std::string(kCleanupStepPrefix) + name : std::move(name));
    co_return ScriptReply::ok(nullptr);
}

// The mark of an input action in the page events, so that what the page
// did before it is told apart from what the action caused.
asio::awaitable<void> mark_input(RunContext& run) {
    const auto* browser = browser_of(run);
    if (!browser || !browser->context || !browser->context->events) co_return;
    co_await request_input_mark(*browser->context->events, browser->context->event_sender);
}

asio::awaitable<StepResult<Json>> dispatch(RunContext& run, const std::string& op, const std::vector<Json>& args) {
    if (!run.dispatcher) co_return StepError::error(fmt::format("{} is not available in this run", op));
    co_return co_await run.dispatcher(run, op, args);
}

// Operations whose wait on the page has a bound of its own: 10 s, or the
// `timeout` option of those that take one. Their tries send commands the
// page answers when it takes them up: one that never yields answers none.
constexpr std::array<std::string_view, 15> kOwnWaitOperations{
    kOpClick,   kOpFill,       kOpClear,         kOpPress,         kOpTypeText,
    kOpReadText, kOpReadTable, kOpDrag,          kOpHover,         kOpSelect,
    kOpCheck,   kOpScroll,     kOpFind,          kOpClickAt,       kOpExpectValue};
constexpr std::array<std::string_view, 5> kTimeoutOptionOperations{kOpExpectText, kOpExpectVisible, kOpExpectHidden,
                                                                   kOpExpectUrl, kOpExpectTable};

// How far past its own bound an operation may still be at work on a page
// that answers (its last try, its reading).
constexpr auto kOwnWaitFloor = std::chrono::milliseconds(1500);

// The `timeout` option among the arguments (the first object that has one).
std::optional<double> timeout_option(const std::vector<Json>& args) {
    for (const auto& a : args)
        if (a.is_object())
            if (auto it = a.find("timeout"); it != a.end() && it->is_number()) return it->get<double>();
    return std::nullopt;
}

// When the operation's own wait on the page is over; none for one bounded
// by the phase alone (waitFor, navigation, evidence, the page-free ones).
std::optional<Clock::time_point> own_wait_bound(const RunContext& run, std::string_view op,
                                                const std::vector<Json>& args) {
    if (!browser_of(run)) return std::nullopt;
    const auto now = Clock::now();
    for (auto own : kOwnWaitOperations)
        if (op == own) return saturating_after(now, kDefaultWait + kOwnWaitFloor);
    for (auto own : kTimeoutOptionOperations)
        if (op == own) {
            const uint64_t ms = usable_timeout_ms(timeout_option(args))
                                    .value_or(static_cast<uint64_t>(std::chrono::milliseconds(kDefaultWait).count()));
            return saturating_after(saturating_after(now, ms), kOwnWaitFloor);
        }
    return std::nullopt;
}

// Once an operation has outlived its own wait: whether its page still
// answers. One that does not is marked, which gives up every command of the
// operation still waiting on it (the operation then fails at once); one
// that answers is only slow, and the operation goes on within the phase.
asio::awaitable<void> question_page_past(RunContext& run, Clock::time_point own);

// The operation, watched past its own wait.
asio::awaitable<StepResult<Json>> watched_dispatch(RunContext& run, const std::string& op,
                                                   const std::vector<Json>& args, Clock::time_point own) {
    using namespace asio::experimental::awaitable_operators;
    auto raced = co_await (dispatch(run, op, args) || question_page_past(run, own));
    if (raced.index() == 0) co_return std::get<0>(std::move(raced));
    co_return StepError::aborted();
}

// The operation under the phase deadline: its result, or none when the
// deadline or the run's abort came first (the operation is then abandoned
// where it stands).
asio::awaitable<std::optional<StepResult<Json>>> dispatch_until(RunContext& run, const std::string& op,
                                                                const std::vector<Json>& args,
                                                                Clock::time_point deadline) {
    if (run.control->aborted()) co_return std::nullopt;
    if (auto own = own_wait_bound(run, op, args); own && *own < deadline)
        co_return co_await until_deadline(watched_dispatch(run, op, args, *own), deadline,
                                          run.control->wait_aborted());
    co_return co_await until_deadline(dispatch(run, op, args), deadline, run.control->wait_aborted());
}

// Operations that do not ask the page: they still run on a page found not
// answering (a cleanup may still close it, wait, or call its server).
constexpr std::array<std::string_view, 4> kPageFreeOperations{kOpRequest, kOpWait, kOpClosePage, kOpCookies};

// Why the run's current page no longer answers, for an operation that asks
// it; none while it answers (or for an operation that does not ask it).
std::optional<std::string> page_refusal(const RunContext& run, const std::string& op) {
    const auto* browser = browser_of(run);
    if (!browser || !browser->page) return std::nullopt;
    for (auto free : kPageFreeOperations)
        if (op == free) return std::nullopt;
    return page_not_answering(*browser->page);
}

// After an operation on the page failed or ran out of time: whether the
// page still answers, asked within what is left of the run's waits, so
// that a page that stopped answering is known before anything else (the
// step's evidence, the cleanup) waits on it.
asio::awaitable<void> question_page(RunContext& run) {
    const auto* browser = browser_of(run);
    if (!browser || !browser->page || run.control->aborted()) co_return;
    const std::shared_ptr<Page> page = browser->page;
    co_await page_answers(*page, run.control->wait_bound());
}

asio::awaitable<void> question_page_past(RunContext& run, Clock::time_point own) {
    co_await Clock::sleep_until(own);
    co_await question_page(run);
    // Answered (or not asked): the operation alone ends the race.
    const Watch<uint64_t> never{0};
    co_await never.changed(0);
}

// The run's timeout met by the operation of `line`: a wait that polls the
// deadline (a download's, a dialog's) may have recorded it first, without
// a line; either way it is told at the operation's place.
void timeout_at(RunContext& run, std::optional<uint32_t> line) {
    run.control->timeout_error(line);
    run.control->failure_for_step(line);
}

asio::awaitable<ScriptReply> counted_operation(RunContext& run, const std::string& op, const std::vector<Json>& args,
                                                std::optional<uint32_t> line) {
    ++run.actions;
    const bool cleanup = run.in_cleanup();
    const uint32_t limit = cleanup ? run.bounds().cleanup_actions : run.bounds().max_actions;
    if (run.actions > limit) {
        std::string message = fmt::format("bounds: more than {} {}", limit, cleanup ? "cleanup actions" : "actions");
        run.control->record_failure(RunFailure{message, line, false, RunOutcome::Error});
        co_return ScriptReply::err(std::move(message));
    }
    // Nothing waits on a page known not to answer: the call fails at once,
    // with what the wait that found it said.
    if (auto why = page_refusal(run, op)) {
        std::string text = fail_operation(run, StepError::fail(std::move(*why)), op, line);
        run.control->failure_for_step(line);
        co_return ScriptReply::err(std::move(text));
    }
    const Clock::time_point deadline = run.control->deadline();
    bool retried = false;
    while (true) {
        auto result = co_await dispatch_until(run, op, args, deadline);
        if (!result) {
            timeout_at(run, line);
            if (!page_refusal(run, op).has_value()) co_await question_page(run);
            co_return ended();
        }
        if (result->ok()) {
            if (run.control->failure()) {
                run.control->failure_for_step(line);
                co_return ended();
            }
            co_return ScriptReply::ok(std::move(*result).value());
        }
        // An operation whose own wait ran to the run's deadline ends with it:
        // the run's timeout is the outcome, whichever of the two woke first.
        // Waits stop a margin short of the deadline so that they can still
        // answer: one that failed within that margin was cut by the run.
        if (Clock::now() >= wait_cap(deadline)) {
            timeout_at(run, line);
            co_return ended();
        }
        StepError error = std::move(*result).error();
        // Given up on a page found not answering, whichever path carried it
        // (input counts its failures as errors): the test met the page's
        // state, as every later call on it does.
        if (const auto* browser = browser_of(run); browser && browser->page)
            if (auto why = page_not_answering(*browser->page); why && error.message == *why)
                error.kind = StepError::Kind::Fail;
        if (error.kind == StepError::Kind::Fail && !retried && browser_of(run)) {
            retried = true;
            const auto index_before = current_page_index(run);
            const bool closed_before = current_page_closed(run);
            co_await page_check(run, deadline);
            if (closed_before && current_page_index(run) != index_before) {
                run.details.page = page_detail(run);
                continue;
            }
        }
        std::string text = fail_operation(run, error, op, line);
        run.control->failure_for_step(line);
        if (browser_of(run) && !page_refusal(run, op)) co_await question_page(run);
        co_return ScriptReply::err(std::move(text));
    }
}

// The run's timeout, met while this operation waited, names it: what the
// run was waiting on, not only that it ran out of time. (No failure was
// stored when the operation began, so a timeout stored now is its own.)
void name_waiting_operation(RunContext& run, const std::string& op, const std::vector<Json>& args,
                            std::optional<uint32_t> line) {
    auto failure = run.control->failure();
    if (!failure || failure->stopped || failure->message != run.control->timeout_text()) return;
    failure->message += " (" + waiting_operation_text(op, args, line, run.test->lines) + ")";
    run.control->set_failure(std::move(*failure));
}

asio::awaitable<ScriptReply> handle_secret(RunContext& run, const std::vector<Json>& args,
                                           std::optional<uint32_t> line) {
    if (auto refusal = lookup_secret(run.test->secrets, first_text(args)))
        co_return ScriptReply::err(fail_operation(run, StepError::error(*refusal), kOpSecret, line));
    co_return ScriptReply::ok(nullptr);
}

asio::awaitable<ScriptReply> handle_assert(RunContext& run, const std::vector<Json>& args,
                                           std::optional<uint32_t> line) {
    std::string message = "assertion failed";
    if (!args.empty() && args[0].is_string()) message = args[0].get<std::string>();
    run.control->record_failure(RunFailure{message, line, false, RunOutcome::Failed});
    co_return ScriptReply::err(std::move(message));
}

asio::awaitable<ScriptReply> handle_soft_assert(RunContext& run, const std::vector<Json>& args,
                                                std::optional<uint32_t> line) {
    if (!args.empty() && args[0].is_boolean() && args[0].get<bool>()) co_return ScriptReply::ok(nullptr);
    std::string message(kSoftAssertionFailed);
    if (args.size() > 1 && args[1].is_string()) message = args[1].get<std::string>();
    std::optional<std::string> step;
    if (!run.steps.empty()) step = run.steps.back().name;
    run.soft_failures.push_back(SoftFailure{message, line, std::move(step)});
    run.pending_soft_message = std::move(message);
    co_return ScriptReply::ok(nullptr);
}

using OwnHandler = asio::awaitable<ScriptReply> (*)(RunContext&, const std::vector<Json>&, std::optional<uint32_t>);

// The step loop's own operations, bound to their rows of the operations
// table by name. The bookkeeping ones (a step's start, a secret's handle)
// leave no trace entry; the asserts are operations of the trace like any
// other, with neither a count against the bounds nor a retry.
struct OwnOperation {
    std::string_view name;
    OwnHandler handler;
    bool traced;
};

constexpr std::array kOwnOperations{
    OwnOperation{kOpStep, handle_step, false},
    OwnOperation{kOpAssert, handle_assert, true},
    OwnOperation{kOpSoftAssert, handle_soft_assert, true},
    OwnOperation{kOpSecret, handle_secret, false},
};

// Every step-loop row of the table is bound here exactly once, and nothing
// else is.
constexpr bool binds_every_step_loop_row_once() {
    for (const auto& row : kScriptOperations) {
        size_t bound = 0;
        for (const auto& own : kOwnOperations) bound += own.name == row.name;
        if (bound != (row.handler == OpHandler::StepLoop ? 1u : 0u)) return false;
    }
    for (const auto& own : kOwnOperations)
        if (!find_script_operation(own.name)) return false;
    return true;
}
static_assert(binds_every_step_loop_row_once(), "each step-loop row of the operations table needs one handler");

const OwnOperation* own_operation(std::string_view op) {
    for (const auto& own : kOwnOperations)
        if (own.name == op) return &own;
    return nullptr;
}

asio::awaitable<ScriptReply> operation(RunContext& run, const std::string& op, const std::vector<Json>& args,
                                        std::optional<uint32_t> line, const OwnOperation* own) {
    ensure_open_step(run);
    const bool browser = browser_of(run) != nullptr;
    if (browser) co_await page_check(run, run.control->deadline());
    run.details = OperationDetails{};
    run.details.page = page_detail(run);
    const bool input = is_input_action(op);
    // The mark waits on the events reader, which may itself be waiting on a
    // browser that stopped answering: an operation that will be refused at
    // once on a page known not to answer does not wait for it.
    if (input && browser && !page_refusal(run, op)) co_await mark_input(run);
    LiveState* live = run.live();
    if (live) {
        auto summary = summarize_action(op, args);
        live->begin_action(op, summary.selector, summary.arg, line);
    }
    const Clock::time_point started = Clock::now();
    run.in_frame_slot.set(std::nullopt);

    ScriptReply answer;
    if (own) {
        answer = co_await own->handler(run, args, line);
    } else {
        answer = co_await counted_operation(run, op, args, line);
        name_waiting_operation(run, op, args, line);
    }

    const auto answered = Clock::now();
    co_await record_operation(run, op, args, line, started, answer);
    if (live) live->end_action(input);
    log::event(log::Level::debug, "mdr_runner::steps", "operation",
               {log::text("op", TextMasker::cut(run.secrets, op)), log::display("ms", whole_ms(answered - started)),
                log::display("recorded_ms", whole_ms(Clock::now() - answered))});
    co_return answer;
}

}  // namespace

asio::awaitable<ScriptReply> run_steps(RunContext& run, const std::string& op, const std::vector<Json>& args,
                                        std::optional<uint32_t> line) {
    if (Clock::now() >= run.control->deadline()) run.control->timeout_error(line);
    if (run.control->failure()) co_return ended();

    if (op != kOpStep) run.step_replaceable = false;
    // print and console.log are the script's globals, not operations.
    if (op == "print") {
        append_output(run, first_text(args));
        co_return ScriptReply::ok(nullptr);
    }
    const OwnOperation* own = own_operation(op);
    if (own && !own->traced) co_return co_await own->handler(run, args, line);
    co_return co_await operation(run, op, args, line, own);
}

}  // namespace mendrel::runner
