#include "runner/surfaces/page/input/pointer.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/json_member.hpp"
#include "runner/engines/cdp/batch.hpp"
#include "runner/engines/js/element_script.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/input/mouse.hpp"
#include "runner/surfaces/page/page_answer.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using json::Json;

namespace {

constexpr auto kPointerTryFloor = std::chrono::milliseconds(100);
constexpr auto kPause = std::chrono::milliseconds(50);

// How one pointer try ended.
struct PointerTry {
    bool success = false;
    Json answer;                        // the read script's answer, null when none
    std::optional<StepError> stop;      // ends the check at once
};

asio::awaitable<PointerTry> pointer_try(const Page& page, const ActionTarget& target, ActionChecks checks,
                                        const Actionable& found) {
    PointerTry out;
    const ElementHandle& el = found.element;
    auto installed =
        co_await call_function_on(page, el.session_id, el.object_id, element_script("pointer_install.js"),
                                             std::vector<Json>());
    if (!installed.ok()) {
        if (installed.error().kind == FrameError::Kind::Other) out.stop = std::move(installed).error().step;
        co_return out;
    }
    // The read goes out right behind the move, without waiting for the
    // browser's answer to it: the browser holds a mouse move back until the
    // page's next animation frame, which starts by delivering it, and the
    // read waits for a frame when the move has not arrived yet. The move's
    // failure still ends the check first.
    const MousePoint point{found.x, found.y};
    CdpCommand move{Cdp::input_dispatch_mouse_event, mouse_event_params("mouseMoved", point, MouseButton::left, 0),
                    page.session_id};
    CdpCommand reading = function_call(el.session_id, el.object_id, element_script("pointer_read.js"), {});
    std::vector<CdpCommand> both;
    both.push_back(std::move(move));
    both.push_back(std::move(reading));
    auto answers = co_await page_batch(page, std::move(both));
    if (!answers[0].ok()) {
        out.stop = browser_error(answers[0].error());
        co_return out;
    }
    auto read = function_call_result(answers[1]);
    if (!read.ok()) {
        if (read.error().kind == FrameError::Kind::Other) out.stop = std::move(read).error().step;
        co_return out;
    }
    out.answer = std::move(read).value();
    const Json* ok = out.answer.is_object() && out.answer.contains("ok") ? &out.answer["ok"] : nullptr;
    if (!ok || !ok->is_boolean() || !ok->get<bool>()) co_return out;
    // The event reached the element; it must still be where the mouse is.
    ActionChecks again = checks;
    again.stable = false;
    auto look = co_await probe_element_actionable(page, target, found.element, again, false);
    if (!look.ok()) {
        if (look.error().kind == FrameError::Kind::Other) out.stop = std::move(look).error().step;
        co_return out;
    }
    if (const auto* now = std::get_if<Actionable>(&look.value()))
        out.success = std::abs(now->x - found.x) < 0.5 && std::abs(now->y - found.y) < 0.5;
    co_return out;
}

std::string pointer_message(const Json& answer, const std::string& description) {
    if (json::true_member(answer, "ok")) return fmt::format("{} is still moving", description);
    if (const std::string* by = json::string_member(answer, "by"))
        return fmt::format("{} is covered by {}", description, *by);
    return fmt::format("{} does not receive pointer events (the browser sends them elsewhere)", description);
}

}  // namespace

asio::awaitable<StepResult<Actionable>> check_pointer_target(Clock::time_point deadline, const Page& page,
                                                             const ActionTarget& target, ActionChecks checks) {
    Json latest;
    // The latest try got no answer at all (a page whose frames never come:
    // its renderer or the browser's GPU process stopped).
    bool unanswered = false;
    for (;;) {
        auto waited = co_await wait_actionable(deadline, page, target, checks);
        if (!waited.ok()) co_return std::move(waited).error();
        Actionable found = std::move(waited).value();
        const auto try_started = Clock::now();
        auto limit = std::max(deadline, try_started + kPointerTryFloor);
        auto raced = co_await (pointer_try(page, target, checks, found) || Clock::sleep_until(limit));
        if (raced.index() == 0) {
            PointerTry& tried = std::get<0>(raced);
            if (tried.stop) co_return std::move(*tried.stop);
            if (tried.success) co_return found;
            latest = std::move(tried.answer);
            unanswered = false;
        } else {
            latest = nullptr;
            unanswered = true;
        }
        if (Clock::now() >= deadline) {
            // Not told as the browser sending the events elsewhere: it said
            // nothing. What of it stopped is named when something did.
            // A page found stopped (not only slow) is marked, with the
            // stopped part named by the mark.
            if (unanswered) {
                std::string message =
                    fmt::format("{}: the page did not answer within the action wait", target.description);
                if (Clock::now() - try_started >= kPageAnswerLimit && co_await mark_unanswered(page, message))
                    co_return StepError::fail(page.state->not_answering().value_or(message));
                // A frame of another process that does not answer (the page
                // itself does) is what held the input.
                if (auto url = co_await frame_not_answering(page))
                    co_return StepError::fail(message + frame_stopped_part(*url));
                co_return StepError::fail(
                    with_stopped_part(std::move(message), page.state ? page.state->browser_process : -1));
            }
            co_return StepError::fail(pointer_message(latest, target.description));
        }
        auto left = deadline - Clock::now();
        co_await Clock::sleep(std::min<Clock::duration>(kPause, left));
    }
}

}  // namespace mendrel::runner
