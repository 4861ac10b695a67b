#include "runner/surfaces/page/input/actionable.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "runner/engines/js/element_script.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/locate/element_search.hpp"
#include "runner/surfaces/page/page_answer.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using json::Json;
using K = ProbeState::Kind;

namespace {

// Every try gets at least this long, also past the deadline.
constexpr auto kTryFloor = std::chrono::milliseconds(100);

// Runs the target's derivation on the located element: the element it
// returns, or nothing.
asio::awaitable<FrameResult<std::optional<ElementHandle>>> derive_element(const Page& page,
                                                                          const ElementHandle& element,
                                                                          const ElementDerivation& derive) {
    Json params = Json::object();
    params["arguments"] = Json::array();
    params["arguments"].push_back(Json::object());
    params["arguments"][0]["value"] = derive.argument;
    params["awaitPromise"] = true;
    params["functionDeclaration"] = derive.function;
    params["objectId"] = element.object_id;
    params["returnByValue"] = false;
    auto r = co_await page_send(page, Cdp::runtime_call_function_on, std::move(params),
                                            element.session_id);
    if (!r.ok()) co_return map_cdp_error(r.error());
    const Json& answer = r.value();
    if (answer.contains("exceptionDetails"))
        co_return FrameError::other(
            StepError::error(fmt::format("page script: {}", page_script_error(answer["exceptionDetails"]))));
    const Json result = answer.value("result", Json::object());
    if (result.value("subtype", "") != "node" || !result.contains("objectId") || !result["objectId"].is_string())
        co_return std::optional<ElementHandle>();
    ElementHandle derived = element;
    derived.object_id = result["objectId"].get<std::string>();
    // The state script tells whether the derived element is visible.
    derived.visible = true;
    co_return std::optional<ElementHandle>(std::move(derived));
}

Json value_argument(Json value) {
    Json a = Json::object();
    a["value"] = std::move(value);
    return a;
}

ProbeOutcome outcome(ProbeState state) { return ProbeOutcome(std::move(state)); }

// Whether a silent frame (its target id and address) is one the texts
// name, as the page's frames list it (its owner's title and name), else by
// its address alone; any frame when there are no texts.
std::function<bool(const std::string&, const std::string&)> silent_frame_filter(
    std::shared_ptr<const FrameSnapshot> snapshot, std::vector<std::string> texts) {
    if (texts.empty()) return {};
    return [snapshot = std::move(snapshot), texts = std::move(texts)](const std::string& target_id,
                                                                     const std::string& url) {
        FrameRecord frame;
        frame.id = target_id;
        frame.url = url;
        frame.depth = 1;
        if (const FrameRecord* listed = snapshot ? snapshot->find(target_id) : nullptr) {
            frame.title = listed->title;
            frame.name = listed->name;
        }
        for (const auto& text : texts)
            if (frame_matches_text(frame, text)) return true;
        return false;
    };
}

}  // namespace

std::string describe_tag_role(const Json& answer) {
    std::string tag = "?";
    std::string role = "none";
    if (answer.is_object()) {
        if (auto it = answer.find("tag"); it != answer.end() && it->is_string()) tag = it->get<std::string>();
        if (auto it = answer.find("role"); it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            role = it->get<std::string>();
    }
    return fmt::format("a <{}> (role {})", tag, role);
}

std::string probe_state_message(const ProbeState& state, const std::string& description) {
    switch (state.kind) {
        case K::NoElement: return fmt::format("no element matches {}", description);
        case K::Hidden: return fmt::format("no visible element matches {}", description);
        case K::Disabled: return fmt::format("{} is disabled", description);
        case K::ReadOnly: return fmt::format("{} is read-only", description);
        case K::Moving:
        case K::Unrendered: return fmt::format("{} is still moving", description);
        case K::Covered: return fmt::format("{} is covered by {}", description, state.text);
        case K::NoPointer: return fmt::format("{} does not receive pointer events (they reach {})", description, state.text);
        case K::Outside: return fmt::format("{} cannot be scrolled into view", description);
        case K::NoAnswer: return fmt::format("{}: the page did not answer within the action wait", description);
        case K::Ok:
        case K::Detached:
        case K::NotEditable: break;
    }
    return fmt::format("{} was detached from the page on every try", description);
}

std::chrono::milliseconds actionable_pause(uint32_t tries, K state) {
    using std::chrono::milliseconds;
    if (tries <= 1) return milliseconds(20);
    if (state == K::Moving || state == K::Unrendered || state == K::Detached) return milliseconds(50);
    if (tries == 2) return milliseconds(50);
    return milliseconds(100);
}

asio::awaitable<FrameResult<ProbeOutcome>> probe_actionable(const Page& page, const ActionTarget& target,
                                                            ActionChecks checks, bool unrendered) {
    auto located = co_await locate_element(page, target.selector);
    if (!located.ok()) co_return FrameError::other(std::move(located).error());
    std::optional<ElementHandle> element = std::move(located).value();
    if (element && target.derive) {
        auto derived = co_await derive_element(page, *element, *target.derive);
        if (!derived.ok()) co_return std::move(derived).error();
        element = std::move(derived).value();
    }
    if (!element) co_return outcome(ProbeState::of(K::NoElement));
    co_return co_await probe_element_actionable(page, target, std::move(*element), checks, unrendered);
}

asio::awaitable<FrameResult<ProbeOutcome>> probe_element_actionable(const Page& page, const ActionTarget& target,
                                                                    ElementHandle found, ActionChecks checks,
                                                                    bool unrendered) {
    std::optional<ElementHandle> element = std::move(found);
    if (!element->visible) co_return outcome(ProbeState::of(K::Hidden));

    if (auto failed = co_await scroll_owners_into_view(page, *element)) co_return std::move(*failed);

    Json o = Json::object();
    o["editable"] = checks.editable;
    o["enabled"] = checks.enabled;
    o["hit"] = checks.hit;
    o["label"] = checks.label;
    o["stable"] = checks.stable;
    o["unrendered"] = unrendered;
    std::vector<Json> arguments;
    arguments.push_back(value_argument(std::move(o)));
    // The scroll's answer is not needed before the state script, which the
    // page runs after it: both go in one batch.
    std::vector<CdpCommand> commands;
    commands.push_back(scroll_command(*element));
    commands.push_back(function_call(element->session_id, element->object_id, element_script("actionable_state.js"),
                                     std::move(arguments)));
    auto answers = co_await page_batch(page, std::move(commands));
    auto answer = function_call_result(answers[1]);
    if (!answer.ok()) co_return std::move(answer).error();
    ProbeState state = parse_probe_state(answer.value());
    if (state.kind == K::NotEditable)
        co_return FrameError::other(StepError::error(
            fmt::format("{}: {} matched {}; {}", state.text, target.description, describe_tag_role(answer.value()),
                        "select the field itself, e.g. { role: \"textbox\", name: … }")));
    if (state.kind != K::Ok) co_return outcome(std::move(state));
    if (!element->frame_label) co_return ProbeOutcome(Actionable{std::move(*element), state.x, state.y});
    auto mapped = co_await map_point_to_page(page, *element, state.x, state.y, checks.hit);
    if (!mapped.ok()) co_return std::move(mapped).error();
    if (mapped.value().kind != K::Ok) co_return outcome(std::move(mapped).value());
    co_return ProbeOutcome(Actionable{std::move(*element), mapped.value().x, mapped.value().y});
}

asio::awaitable<StepResult<Actionable>> wait_actionable(Clock::time_point deadline, const Page& page,
                                                        const ActionTarget& target, ActionChecks checks) {
    uint32_t tries = 0;
    uint32_t unrendered_streak = 0;
    std::optional<ProbeState> latest;
    for (;;) {
        if (page.run_control->check_deadline()) co_return StepError::aborted();
        // A page found not answering (by this wait or an earlier one) is
        // not waited on again.
        if (auto why = page_not_answering(page)) co_return StepError::fail(std::move(*why));
        const auto try_started = Clock::now();
        auto limit = std::max(deadline, try_started + kTryFloor);
        // A try that outlives its limit is dropped with its pending commands.
        auto raced = co_await (probe_actionable(page, target, checks, unrendered_streak >= 3) ||
                               Clock::sleep_until(limit));
        ProbeState current;
        if (raced.index() == 0) {
            auto& result = std::get<0>(raced);
            if (result.ok()) {
                auto& got = result.value();
                if (std::holds_alternative<Actionable>(got)) co_return std::get<Actionable>(std::move(got));
                current = std::get<ProbeState>(got);
            } else {
                FrameError error = std::move(result).error();
                if (error.kind == FrameError::Kind::Other) co_return std::move(error.step);
                current = ProbeState::of(K::Detached);
            }
        } else {
            current = latest ? *latest : ProbeState::of(K::NoAnswer);
        }
        if (Clock::now() >= deadline) {
            std::string message = probe_state_message(current, target.description);
            // Not one answer for the whole wait, given long enough to tell:
            // a page found stopped is marked, and what comes later on it
            // fails at once with this wait's message (the mark names the
            // part that stopped). One only slow at a long task of its own is
            // not: the next operation waits on it within its own bound again.
            if (current.kind == K::NoAnswer && Clock::now() - try_started >= kPageAnswerLimit &&
                co_await mark_unanswered(page, message)) {
                message = page.state->not_answering().value_or(message);
            } else if (current.kind == K::NoAnswer || current.kind == K::NoElement) {
                // A frame of the page that does not answer, the page itself
                // answering, is named: the frame the selector names (its
                // silent frame is left out of the search), or any frame
                // that held a wait without an answer.
                auto texts = frame_texts(target.selector);
                if (current.kind == K::NoAnswer || !texts.empty()) {
                    // The frames as last read: nothing is asked of the
                    // page for them past the wait.
                    std::shared_ptr<const FrameSnapshot> snapshot = page.frame_cache();
                    if (auto url = co_await frame_not_answering(page, silent_frame_filter(snapshot, std::move(texts))))
                        message += frame_stopped_part(*url);
                }
            }
            co_return StepError::fail(std::move(message));
        }
        latest = current;
        ++tries;
        unrendered_streak = current.kind == K::Unrendered ? unrendered_streak + 1 : 0;
        auto pause = std::chrono::duration_cast<Clock::duration>(actionable_pause(tries, current.kind));
        co_await Clock::sleep(std::min(pause, deadline - Clock::now()));
    }
}

}  // namespace mendrel::runner
