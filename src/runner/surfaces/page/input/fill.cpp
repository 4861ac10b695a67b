/*
 * Puts text into a form field or empties one, and after a fill checks what the field holds. A fill
 * waits for the element to be ready and runs a preparing script on it, whose answer chooses the
 * path: picking an option, inserting text as typed input, or going straight to verification. The
 * typed and set paths end in judge_verification, which turns the verification script's answer into
 * success or a step error through judge_fill_answer. Clearing shares the readiness wait and the
 * clearing script with a fill of empty text, but does not verify.
 */
#include "runner/surfaces/page/input/fill.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"
#include "runner/engines/js/element_script.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/input/keys.hpp"
#include "runner/surfaces/page/input/page_input.hpp"
#include "runner/surfaces/page/input/select.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

// The key press names no element, so it acts on whatever has the focus in the page. Both callers
// send it only after fill_clear.js has answered "keys" for the element.
asio::awaitable<StepResult<bool>> press_backspace(const std::shared_ptr<Page>& page) {
    PageInput input(page);
    if (auto failed = co_await press_key_combo(input, "Backspace")) co_return input_step_error(*failed);
    co_return true;
}

// Each run of fill_verify.js takes its arguments from here, so the script sees one fixed order:
// the text, then the secret flag.
std::vector<Json> verify_arguments(const act::Fill& fill) { return {Json(fill.text), Json(fill.secret)}; }

// Judges the verification script's first answer on the element; when that
// call failed (the element went away meanwhile), checks what the selector
// designates now.
asio::awaitable<StepResult<bool>> judge_verification(const ActionContext& ctx, const WaitTarget& target,
                                                     StepResult<Json> answer, const act::Fill& fill) {
    std::vector<Json> args = verify_arguments(fill);
    if (!answer.ok()) {
        // The old handle is not tried again. The selector is looked up afresh, so a field the page
        // has replaced meanwhile is judged by its replacement. This happens once: a second failed
        // call ends the step with its error.
        auto again = co_await locate_element(*ctx.page, target.selector);
        if (!again.ok()) co_return std::move(again).error();
        if (!again.value()) co_return true;  // the field is gone: nothing left to check
        answer = co_await run_form_script(ctx.page, *again.value(), "fill_verify.js", std::move(args));
        if (!answer.ok()) co_return std::move(answer).error();
    }
    if (auto failed = judge_fill_answer(answer.value(), target.description, fill)) co_return std::move(*failed);
    co_return true;
}

// Checks the value after the page's handlers ran.
asio::awaitable<StepResult<bool>> verify_fill(const ActionContext& ctx, const WaitTarget& target,
                                              const ElementHandle& element, const act::Fill& fill) {
    // For the paths that have no change script to send along: a value that is already set, or a
    // field just emptied.
    auto answer = co_await run_form_script(ctx.page, element, "fill_verify.js", verify_arguments(fill));
    co_return co_await judge_verification(ctx, target, std::move(answer), fill);
}

// The change script, then the verification: the page runs them in the order
// sent, so the verification goes out without waiting for the change's
// answer. A failed change ends the fill with its error as before; the
// verification only reads the field, so its answer is then dropped.
asio::awaitable<StepResult<bool>> change_and_verify(const ActionContext& ctx, const WaitTarget& target,
                                                    const ElementHandle& element, const act::Fill& fill) {
    const ElementRef ref{ctx.page, element.session_id, element.object_id};
    std::vector<CdpCommand> commands;
    commands.push_back(element_call(ref, element_script("fill_change.js"), std::vector<Json>()));
    commands.push_back(element_call(ref, element_script("fill_verify.js"), verify_arguments(fill)));
    // The answers are read by position below, so the order of the two commands above and the
    // indices 0 and 1 must change together.
    auto answers = co_await page_batch(*ctx.page, std::move(commands));
    auto changed = element_call_result(answers[0]);
    if (!changed.ok()) co_return std::move(changed).error();
    auto verified = element_call_result(answers[1]);
    co_return co_await judge_verification(ctx, target, std::move(verified), fill);
}

}  // namespace

// Only an object whose "ok" is the boolean false counts as a failure. An answer of another type,
// or one where "ok" is absent or not a boolean, yields nothing and so passes.
std::optional<StepError> judge_fill_answer(const Json& answer, const std::string& description, const act::Fill& fill) {
    const Json ok = answer.is_object() ? answer.value("ok", Json()) : Json();
    if (!(ok.is_boolean() && !ok.get<bool>())) return std::nullopt;
    // From here on the answer is known to be an object, because a false "ok" can only have been
    // read from one.
    const Json hidden = answer.value("hidden", Json());
    const Json have = answer.value("have", Json());
    const Json format = answer.value("format", Json());
    // This test comes before the texts that quote values. A secret fill, a field reported as
    // hidden or an answer without a string in "have" gets a message that shows neither the wanted
    // nor the held text.
    if (fill.secret || (hidden.is_boolean() && hidden.get<bool>()) || !have.is_string())
        return StepError::fail(fmt::format("{} did not keep the value filled in", description));
    const std::string& held = have.get_ref<const std::string&>();
    // An empty field together with a format means that the input refused the text. For example,
    // text "soon" with "have" empty and a format of "YYYY-MM-DD" is reported as not taken,
    // followed by the format. An empty field without a format falls through to the last message.
    if (held.empty() && format.is_string())
        return StepError::fail(fmt::format("{} did not take {}: it takes {}", description, quote_text(fill.text),
                                           format.get<std::string>()));
    return StepError::fail(
        fmt::format("{} holds {} after filling in {}", description, quote_text(held), quote_text(fill.text)));
}

// Success means that the verification raised no objection, that the field was gone by then, or,
// for a select, whatever select_options returned.
asio::awaitable<StepResult<bool>> fill_field(const ActionContext& ctx, const WaitTarget& target,
                                             const act::Fill& fill) {
    auto ready = co_await ctx.waits->wait_actionable(ctx.deadline, ctx.page, target, kEditChecks);
    if (!ready.ok()) co_return std::move(ready).error();
    // A reference into `ready`, which therefore has to stay alive and unmoved until the last use
    // of the element below.
    const ElementHandle& element = ready.value().element;
    std::vector<Json> text_arg(1, Json(fill.text));
    auto prepared = co_await run_form_script(ctx.page, element, "fill_prepare.js", std::move(text_arg));
    if (!prepared.ok()) co_return std::move(prepared).error();
    const Json& how = prepared.value();
    // The text is taken as the single wanted option, and the result is final: fill_verify.js is
    // not run for a select.
    if (how == "select") {
        std::vector<std::string> wanted(1, fill.text);
        co_return co_await select_options(ctx.page, element, target.description, wanted, fill.secret);
    }
    if (how == "type") {
        // With empty text there is nothing to insert, so the clearing script does the work.
        // Backspace follows only if it answers "keys"; any other answer goes on to the
        // verification below, which decides.
        if (fill.text.empty()) {
            auto cleared = co_await run_form_script(ctx.page, element, "fill_clear.js");
            if (!cleared.ok()) co_return std::move(cleared).error();
            if (cleared.value() == "keys") {
                auto pressed = co_await press_backspace(ctx.page);
                if (!pressed.ok()) co_return pressed;
            }
        } else {
            // The insertion carries text but no element, so it lands at the page's current focus
            // and selection. That is why the preparing script has to run first.
            Json params = Json::object();
            params["text"] = fill.text;
            auto inserted = co_await page_command(*ctx.page, Cdp::input_insert_text, std::move(params));
            if (!inserted.ok()) co_return std::move(inserted).error();
            co_return co_await change_and_verify(ctx, target, element, fill);
        }
    } else if (how != "set") {
        // Reached by any answer other than "select", "type" and "set".
        co_return StepError::error(fmt::format("the element is not editable: {}", target.description));
    }
    // Two paths arrive here: "set", and "type" with empty text.
    co_return co_await verify_fill(ctx, target, element, fill);
}

// Uses the same readiness checks as a fill, but goes straight to the clearing script. The outcome
// is taken from its answer: "done" succeeds at once, "keys" succeeds if the Backspace events do,
// and the rest becomes an error.
asio::awaitable<StepResult<bool>> clear_field(const ActionContext& ctx, const WaitTarget& target) {
    auto ready = co_await ctx.waits->wait_actionable(ctx.deadline, ctx.page, target, kEditChecks);
    if (!ready.ok()) co_return std::move(ready).error();
    auto cleared = co_await run_form_script(ctx.page, ready.value().element, "fill_clear.js");
    if (!cleared.ok()) co_return std::move(cleared).error();
    if (cleared.value() == "done") co_return true;
    if (cleared.value() == "keys") co_return co_await press_backspace(ctx.page);
    co_return StepError::error(fmt::format(
        "the element is not editable: {} matched a <select>; select an option with app.{}", target.description, kOpSelect));
}

}  // namespace mendrel::runner
