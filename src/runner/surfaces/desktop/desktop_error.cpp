/*
 * Turns the outcomes of desktop worker calls into what a step reports. A request races the call
 * against a time limit, and running out of time ends the worker and gives a link failure.
 * desktop_error then maps a failed call to a step error, keeping apart the link's failures and the
 * ones the worker answered with. Refusals and readiness states, which arrive inside successful
 * answers, get their wording from the two message functions at the end.
 */
#include "runner/surfaces/desktop/desktop_error.hpp"

#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.hpp"
#include "documents/script/script_operations.hpp"

namespace mendrel::runner {

boost::asio::awaitable<desktop::CallResult<json::Json>> ClientWorkerLink::call(desktop::Op op) {
    co_return co_await client_->call(std::move(op));
}

boost::asio::awaitable<desktop::CallResult<json::Json>> WorkerLink::request(desktop::Op op, Clock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Copied out before `op` is moved into the call, because the timeout message needs the word
    // afterwards.
    const std::string word(op.word());
    // The side that loses the race is cancelled, and the race returns only once both sides have
    // finished. A `call` that ignored cancellation would therefore hold this past `limit`.
    auto raced = co_await (call(std::move(op)) || Clock::sleep(limit));
    if (raced.index() == 0) co_return std::get<0>(std::move(raced));
    end();
    co_return worker_unanswered(word, limit);
}

// Hands the limit to the client, so the race in the base class is not run for this link.
boost::asio::awaitable<desktop::CallResult<json::Json>> ClientWorkerLink::request(desktop::Op op,
                                                                                  Clock::duration limit) {
    co_return co_await client_->request(std::move(op), limit);
}

desktop::CallError worker_unanswered(std::string_view op, Clock::duration limit) {
    // The cast drops the fraction: a limit of 2500 ms reads as "2s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    // end_desktop_session searches the message for "was ended", so a change of wording here has to
    // be made there too.
    return desktop::CallError::worker(fmt::format("the worker did not answer {} for {}s and was ended", op, seconds));
}

StepError desktop_error(const desktop::CallError& error) {
    if (error.kind == desktop::CallError::Kind::Worker) return StepError::error(fmt::format("desktop: {}", error.message));
    // The kind decides more than the wording: wait_ready keeps polling after a Fail and gives up
    // at once on an Error.
    if (error.failure.kind == desktop::FailureKind::fail) return StepError::fail(error.failure.message);
    return StepError::error(error.failure.message);
}

StepError refusal_message(std::string_view subject, std::string_view operation, const desktop::Refusal& refusal) {
    using R = desktop::Refusal;
    return std::visit(
        [&](const auto& r) -> StepError {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, R::Kind>) {
                // Only `check` has its own wording; any other operation name gets the one for
                // `select`.
                if (operation == documents::script_api::kOpCheck)
                    return StepError::error(fmt::format("{} matched a {} ({}), not a checkbox, radio button or switch",
                                                        subject, r.role, r.class_name));
                return StepError::error(fmt::format(
                    "{} matched a {} ({}), not a combobox or list; click a custom control's parts instead", subject,
                    r.role, r.class_name));
            } else if constexpr (std::is_same_v<T, R::Radio>) {
                return StepError::error(fmt::format("{} is a radio button: it is unchecked by checking another one", subject));
            } else if constexpr (std::is_same_v<T, R::Single>) {
                if (r.combobox) return StepError::error(fmt::format("{} is a combobox: select one option", subject));
                return StepError::error(fmt::format("{} is not a multiple selection list: select one option", subject));
            } else if constexpr (std::is_same_v<T, R::Missing>) {
                return StepError::fail(
                    fmt::format("{} has no option {} (options: {})", subject, r.option, fmt::join(r.options, ", ")));
            } else if constexpr (std::is_same_v<T, R::OptionDisabled>) {
                return StepError::fail(fmt::format("option {} of {} is disabled", r.option, subject));
            } else {
                // The last branch takes the remaining alternative, a covered option.
                // DesktopRunSteps retries that one until its deadline, so this text is reached
                // only when time has run out.
                return StepError::fail(fmt::format("option {} of {} is covered by {}", r.option, subject, r.by));
            }
        },
        refusal.value);
}

std::string readiness_message(std::string_view subject, const std::optional<desktop::Readiness>& last) {
    using R = desktop::Readiness;
    if (!last) return fmt::format("no element matches {}", subject);
    return std::visit(
        [&](const auto& r) -> std::string {
            using T = std::decay_t<decltype(r)>;
            // Ready needs a text as well, since the visit must return a string for each
            // alternative.
            if constexpr (std::is_same_v<T, R::Ready>) return fmt::format("{} was not ready", subject);
            else if constexpr (std::is_same_v<T, R::Offscreen>) return fmt::format("{} is off screen", subject);
            else if constexpr (std::is_same_v<T, R::Disabled>) return fmt::format("{} is disabled", subject);
            else if constexpr (std::is_same_v<T, R::ReadOnly>) return fmt::format("{} is read-only", subject);
            else if constexpr (std::is_same_v<T, R::Moving>) return fmt::format("{} is still moving", subject);
            else return fmt::format("{} is covered by {}", subject, r.by);
        },
        last->value);
}

}  // namespace mendrel::runner
