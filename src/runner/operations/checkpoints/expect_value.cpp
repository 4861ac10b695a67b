// expectValue: waits until an element's value equals (or contains) an
// expected text, or its checked state equals an expected boolean, reading
// the value in the page or asking the desktop worker for it.

#include <variant>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "runner/mask/secrets.hpp"
#include "core/unicode_text.hpp"
#include "runner/operations/checkpoints/checkpoint_options.hpp"
#include "runner/operations/checkpoints/checkpoint_polls.hpp"
#include "runner/operations/checkpoints/checkpoints.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/engines/js/element_script.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/operations/run_context/selector_waits.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/vocabulary/api_text/option_checks.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;
using namespace checkpoint;

namespace {

// Limits only what a failure message shows; the comparison uses the whole value.
constexpr size_t kShownValueChars = 200;

// Mixed stands for a state that is neither on nor off. It meets neither boolean expectation, but a
// text expectation of "mixed" can match it.
enum class Checked { Yes, No, Mixed };

const char* state_word(Checked c) {
    switch (c) {
        case Checked::Yes: return "true";
        case Checked::No: return "false";
        case Checked::Mixed: return "mixed";
    }
    return "mixed";
}

struct TextValue {
    std::string value;
    // Set only when the page script reports the kind "select"; compare then accepts either the
    // value or the label.
    std::optional<std::string> label;  // a select element's chosen option
};

using Reading = std::variant<Checked, TextValue>;

// What one read of the element gave; nothing when the read does not count
// this time (the attempt then does not hold and the last value stays).
using ReadOutcome = StepResult<std::optional<Reading>>;

// Turns the page script's answer into a state or a text. A "checked" answer whose member is not a
// boolean becomes Mixed, and an answer without a string value becomes empty text.
Reading reading_of(const Json& answer) {
    const std::string* kind = json::string_member(answer, "kind");
    if (kind && *kind == "checked") {
        const Json* c = json::member(answer, "checked");
        if (c && c->is_boolean()) return c->get<bool>() ? Checked::Yes : Checked::No;
        return Checked::Mixed;
    }
    TextValue text;
    if (const std::string* value = json::string_member(answer, "value")) text.value = *value;
    if (kind && *kind == "select")
        if (const std::string* label = json::string_member(answer, "label")) text.label = *label;
    return text;
}

asio::awaitable<ReadOutcome> read_page_value(const std::shared_ptr<Page>& page, const ElementHandle& element) {
    ElementRef ref{page, element.session_id, element.object_id};
    auto answer = co_await call_on_element(ref, element_script("read_value.js"), {});
    if (!answer.ok()) {
        // A Fail here gives an empty reading, so the caller's loop tries again with a freshly
        // located element. Other kinds of error end the step.
        if (answer.error().kind == StepError::Kind::Fail) co_return std::optional<Reading>();
        co_return std::move(answer).error();
    }
    co_return std::optional<Reading>(reading_of(answer.value()));
}

// Roles are compared in lower case, so "CheckBox" and "checkbox" are the same.
bool is_toggle_role(const std::string& role) {
    const std::string r = ascii_lower(role);
    return r == "checkbox" || r == "radio" || r == "radiobutton" || r == "switch" || r == "togglebutton";
}

// The desktop's reading of the element: the worker's checked state for a
// toggle (or when a state is expected), else its value, its text or its
// name. Failing requests fall back rather than end the call.
asio::awaitable<ReadOutcome> read_desktop_value(DesktopSteps& steps, const desktop::Element& element,
                                                bool want_state) {
    if (is_toggle_role(element.role) || want_state) {
        desktop::Op check = desktop::Op::Check{element.id, false, false};
        auto acted = co_await steps.act(std::move(check));
        // A failed or refused request, or one without a state, falls through to the element's own
        // value below.
        if (acted.ok() && !acted.value().refused && acted.value().checked) {
            const std::string& c = *acted.value().checked;
            // A state word other than "true" or "false" counts as Mixed.
            co_return std::optional<Reading>(c == "true" ? Checked::Yes : c == "false" ? Checked::No : Checked::Mixed);
        }
        if (element.value) {
            // Some toggles give their state only as a value text, so "True" is read as Yes. A
            // value such as "on" is not understood as a state and goes on as plain text.
            const std::string v = ascii_lower(unicode::collapse_white_space(*element.value));
            if (v == "true") co_return std::optional<Reading>(Checked::Yes);
            if (v == "false") co_return std::optional<Reading>(Checked::No);
            if (v == "mixed" || v == "indeterminate") co_return std::optional<Reading>(Checked::Mixed);
        }
    }
    // The sources are tried in order: the value, then the text, then the name. The name needs no
    // request, so this function ends with a reading whatever the worker replied.
    if (element.value) co_return std::optional<Reading>(TextValue{*element.value, std::nullopt});
    auto text = co_await desktop_read_text(steps, &element);
    if (text.ok()) co_return std::optional<Reading>(TextValue{std::move(text).value(), std::nullopt});
    co_return std::optional<Reading>(TextValue{element.name, std::nullopt});
}

struct Expectation {
    std::variant<std::string, bool> value;
    bool contains = false;
};

// The answer when the reading meets the expectation; else what the failure
// message shows as the value read (`got`).
struct Compared {
    // When this is set the step is done and `got` stays empty.
    std::optional<Json> answer;
    std::string got;
};

// Compares by the pair of types: a state against a text goes by its word, a state against a
// boolean directly, and a text against a text by value, then label. A text against a boolean does
// not hold.
Compared compare(const Reading& reading, const Expectation& want, const Secrets& secrets) {
    if (const auto* state = std::get_if<Checked>(&reading)) {
        const std::string word = state_word(*state);
        if (const auto* text = std::get_if<std::string>(&want.value)) {
            // The state word is compared like any other text: "true" meets a ticked box, and with
            // contains so does "ru".
            const bool holds = want.contains ? word.find(*text) != std::string::npos : word == *text;
            if (holds) return {Json(word), {}};
            return {std::nullopt, quote_text(word)};
        }
        const bool expected = std::get<bool>(want.value);
        // Mixed is ruled out first. Without that test, `*state == Checked::Yes` would be false for
        // Mixed and equal an expected false, so a half-ticked box would pass as unticked.
        if (*state != Checked::Mixed && (*state == Checked::Yes) == expected) return {Json(expected), {}};
        // true and false appear bare, like the booleans they are compared with, while "mixed" is
        // quoted as a word.
        return {std::nullopt, *state == Checked::Mixed ? quote_text(word) : word};
    }
    const auto& text = std::get<TextValue>(reading);
    // Masked before the comparison, so the text that is compared, answered and shown is the same
    // one.
    const std::string value = TextMasker::whole(secrets, text.value).take();
    std::optional<std::string> label;
    if (text.label) label = TextMasker::whole(secrets, *text.label).take();
    const std::string shown = quote_text(shorten_text(value, kShownValueChars));
    const auto* expected = std::get_if<std::string>(&want.value);
    // Not an error that ends the wait: the loop goes on reading, and this remark appears only if
    // the time runs out.
    if (!expected) return {std::nullopt, shown + " (not a checkbox, radio or switch)"};
    auto holds = [&](const std::string& candidate) {
        return want.contains ? candidate.find(*expected) != std::string::npos : candidate == *expected;
    };
    // For an option with value "de" and label "Germany", either expectation holds, and the answer
    // is whichever text matched, the value being tried first.
    if (holds(value)) return {Json(value), {}};
    if (label && holds(*label)) return {Json(*label), {}};
    return {std::nullopt, shown};
}

}  // namespace

// Relies on the dispatcher having read the arguments: the selectors and options are dereferenced
// untested, and an expectation that is not a string is taken to be a boolean.
asio::awaitable<StepResult<Json>> checkpoint::handle(Op<kOpExpectValue>, RunContext& run, const CallArgs& args) {
    const SelectorAlternatives& alternatives = *args.selectors(0);
    const Json& expected = args.at(1);
    Expectation want;
    if (expected.is_string()) {
        want.value = expected.get<std::string>();
    } else {
        want.value = expected.get<bool>();
    }
    const Json& options = *args.options();
    const std::optional<double> timeout = option_timeout(options);
    want.contains = json::true_member(options, "contains");
    // Refused before any waiting, since no later reading could make the combination valid.
    if (want.contains && std::holds_alternative<bool>(want.value))
        co_return StepError::error(operation_text(kOpExpectValue, ": contains applies to string expectations only"));
    auto surface_checked = surface_of(run);
    if (!surface_checked.ok()) co_return std::move(surface_checked).error();
    // Copied once, so each attempt works on the surface the step began with.
    const Surface surface = *surface_checked.value();

    const auto deadline = wait_deadline(*run.control, timeout);
    std::optional<std::string> got;
    bool seen_hidden = false;
    // `continue` still runs `first = false`, so each retry pauses first. The first attempt has no
    // pause or time test before it, so the element is looked for once even with no time left.
    for (bool first = true;; first = false) {
        if (!first && !co_await pause_before_next(deadline, kCheckpointInterval)) break;
        if (run.control->check_deadline()) co_return StepError::aborted();
        std::optional<Located> chosen;
        size_t position = 0;
        // Alternatives are tried in order and the first visible match wins. A hidden match does
        // not stop the search, but it is remembered for the failure text.
        for (size_t i = 0; i < alternatives.size(); ++i) {
            auto found = co_await surface.locate(alternatives[i], run.test->files);
            if (!found.ok()) co_return std::move(found).error();
            if (!found.value()) continue;
            if (!counts_as_visible(*found.value())) {
                seen_hidden = true;
                continue;
            }
            chosen = std::move(found).value();
            position = i;
            break;
        }
        // `got` keeps the value of an earlier attempt, so an element that disappears later is
        // still reported with what it last showed.
        if (!chosen) continue;
        note_element_frame(run, *chosen);
        // An image template yields a place on the screen and no element to read, so trying again
        // would not help.
        if (chosen->image()) co_return StepError::error(operation_text(kOpExpectValue, " cannot read a value from an image template selector"));
        std::optional<Reading> reading;
        if (const auto* browser = surface.browser()) {
            if (!chosen->page()) co_return StepError::error(kOtherTarget);
            auto read = co_await read_page_value(browser->page, chosen->page()->element);
            if (!read.ok()) co_return std::move(read).error();
            reading = std::move(read).value();
        } else {
            if (!chosen->desktop()) co_return StepError::error(kOtherTarget);
            auto read = co_await read_desktop_value(*surface.desktop()->steps, chosen->desktop()->element,
                                                    std::holds_alternative<bool>(want.value));
            if (!read.ok()) co_return std::move(read).error();
            reading = std::move(read).value();
        }
        if (!reading) continue;
        Compared compared = compare(*reading, want, run.secrets);
        if (compared.answer) {
            // `position` tells which alternative matched; it is noted only once the expectation
            // holds.
            note_selector_fallback(run, alternatives, position);
            co_return std::move(*compared.answer);
        }
        got = std::move(compared.got);
    }

    const std::string sel = alternatives_text(alternatives);
    std::string exp;
    if (const auto* text = std::get_if<std::string>(&want.value)) {
        exp = quote_text(shorten_text(TextMasker::whole(run.secrets, *text).take(), kShownValueChars));
    } else {
        exp = std::get<bool>(want.value) ? "true" : "false";
    }
    // The most telling reason comes first: a value that was read, then a match that was hidden,
    // then no match at all. A field that once read "3" and then vanished is reported as got "3".
    if (got) {
        if (want.contains) co_return StepError::fail(fmt::format("expected value of {} to contain {}, got {}", sel, exp, *got));
        co_return StepError::fail(fmt::format("expected value of {} to be {}, got {}", sel, exp, *got));
    }
    if (seen_hidden)
        co_return StepError::fail(fmt::format("expected value of {} to be {}, but {} was not visible", sel, exp, sel));
    co_return StepError::fail(fmt::format("expected value of {} to be {}, but no element matched {}", sel, exp, sel));
}

}  // namespace mendrel::runner
