// Text entry and form operations: fill, clear, press, typeText, select and
// check.

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/utf8.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/operations/dispatch/act_on_element.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/operations/dispatch/operations.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/input/keys.hpp"
#include "runner/surfaces/page/input/page_input.hpp"
#include "runner/operations/run_context/arg_checks.hpp"

namespace mendrel::runner::dispatch {

namespace asio = boost::asio;
using json::Json;

namespace {

// Runs the action, then waits for the surface to settle, and answers null. A failed action returns
// at once without settling. run.surface is dereferenced unchecked, so this relies on
// act_on_element failing when no surface is open.
asio::awaitable<StepResult<Json>> act_on_text_and_settle(RunContext& run, SelectorAlternatives targets, ElementAction action) {
    if (auto failed = co_await act_on_element(run, std::move(targets), std::move(action))) co_return std::move(*failed);
    if (auto failed = co_await settle_after_action(*run.surface)) co_return std::move(*failed);
    co_return Json(nullptr);
}

// The settling half alone, for press and typeText, which act on no selector. The surface is held
// by reference across the wait, so the caller must keep it alive; both do so in a local of their
// own.
asio::awaitable<StepResult<Json>> settled(const Surface& surface) {
    if (auto failed = co_await settle_after_action(surface)) co_return std::move(*failed);
    co_return Json(nullptr);
}

// Sends the whole text in one browser command. The page sees inserted text, as from an input
// method, and no key down or key up events. An empty optional means success.
asio::awaitable<std::optional<StepError>> insert_text(const Page& page, std::string text) {
    Json params = Json::object();
    params["text"] = std::move(text);
    auto inserted = co_await page_command(page, Cdp::input_insert_text, std::move(params));
    if (!inserted.ok()) co_return std::move(inserted).error();
    co_return std::nullopt;
}

// Types the text key by key where a US-layout key types the character, and
// inserts every other character on its own.
asio::awaitable<std::optional<StepError>> type_keys(const std::shared_ptr<Page>& page, const std::string& text) {
    PageInput input(page);
    size_t pos = 0;
    while (pos < text.size()) {
        // decode moves pos past the character it reads, so start keeps where that character began.
        // For "aé" the first round covers byte 0, the second bytes 1 and 2.
        const size_t start = pos;
        auto c = utf8::decode(text, pos);
        if (!c) {
            // Not reachable for texts read from JSON; skip the bad byte.
            pos = start + 1;
            continue;
        }
        // Keys are sent one after the other, each awaited, which keeps the order of the text. The
        // first failure ends the typing, and what was typed before it stays in the page.
        if (auto key = key_for_char(*c)) {
            if (auto failed = co_await dispatch_key(input, *key, true)) co_return input_step_error(*failed);
            continue;
        }
        // Passes on exactly the bytes of this one character. If "é" has no key, then in "aé" start
        // is 1 and pos is 3, so substr(1, 2) is inserted.
        if (auto failed = co_await insert_text(*page, text.substr(start, pos - start))) co_return failed;
    }
    co_return std::nullopt;
}

}  // namespace

OpAnswer handle(Op<kOpFill>, RunContext& run, const Args& args) {
    const TextArg& value = args.text_or_secret(1);
    // The secret flag travels with the text, so the action knows that the value came from a secret
    // handle and not from plain text in the script.
    ElementAction action = act::Fill{value.text, value.secret};
    co_return co_await act_on_text_and_settle(run, *args.selectors(0), std::move(action));
}

OpAnswer handle(Op<kOpClear>, RunContext& run, const Args& args) {
    ElementAction action = act::Clear{};
    if (auto failed = co_await act_on_element(run, *args.selectors(0), std::move(action)))
        co_return std::move(*failed);
    co_return Json(nullptr);
}

OpAnswer handle(Op<kOpCheck>, RunContext& run, const Args& args) {
    // Leaving the argument out, or passing null, means check the box; an explicit false asks for
    // the unchecked state.
    ElementAction action = act::Check{args.boolean(1).value_or(true)};
    co_return co_await act_on_text_and_settle(run, *args.selectors(0), std::move(action));
}

// Parses the options just to learn whether they are acceptable and drops the result. A bad option
// is thus reported ahead of a bad selector, and the handler parses the same value again for its
// use.
std::optional<StepError> read_first(Op<kOpSelect>, RunContext&, const Json& arg) {
    auto options = parse_select_options(arg);
    if (!options.ok()) return std::move(options).error();
    return std::nullopt;
}

OpAnswer handle(Op<kOpSelect>, RunContext& run, const Args& args) {
    // The dispatcher checked the options before the selector (read_first).
    auto options = parse_select_options(args.at(1));
    if (!options.ok()) co_return std::move(options).error();
    ElementAction action = act::Select{std::move(options).value(), false};
    co_return co_await act_on_text_and_settle(run, *args.selectors(0), std::move(action));
}

OpAnswer handle(Op<kOpPress>, RunContext& run, const Args& args) {
    // On the desktop the row's reading refused the shell's own keys.
    std::string key = args.key(0);
    // The surface is looked up once and kept, so the wait at the end is for the same surface that
    // received the key.
    auto surface = run_surface(run);
    if (!surface.ok()) co_return std::move(surface).error();
    if (const auto* browser = surface.value().browser()) {
        PageInput input(browser->page);
        if (auto failed = co_await press_key_combo(input, std::move(key))) co_return input_step_error(*failed);
    } else {
        desktop::Op op = desktop::Op::Press{std::move(key)};
        auto sent = co_await surface.value().desktop()->steps->request_ack(std::move(op));
        if (!sent.ok()) co_return std::move(sent).error();
    }
    co_return co_await settled(surface.value());
}

OpAnswer handle(Op<kOpTypeText>, RunContext& run, const Args& args) {
    // A reference into args that is used across the awaits below, so the call's arguments must
    // outlive this coroutine.
    const std::string& text = args.text_or_secret(0).text;
    // options() is dereferenced unchecked. That holds as long as the operation's row has an
    // options parameter, because even a null argument is then stored as checked options.
    const bool keys = json::true_member(*args.options(), "keys");
    auto surface = run_surface(run);
    if (!surface.ok()) co_return std::move(surface).error();
    if (const auto* browser = surface.value().browser()) {
        // With keys, the page gets key events for characters that have a key, at the cost of one
        // exchange after another. Without it, the text arrives in one insertion and handlers that
        // listen for keys see nothing.
        if (keys) {
            if (auto failed = co_await type_keys(browser->page, text)) co_return std::move(*failed);
        } else {
            if (auto failed = co_await insert_text(*browser->page, text))
                co_return std::move(*failed);
        }
    } else {
        // The desktop branch sends the text as one step and does not look at keys.
        desktop::Op op = desktop::Op::Type{text};
        auto sent = co_await surface.value().desktop()->steps->request_ack(std::move(op));
        if (!sent.ok()) co_return std::move(sent).error();
    }
    co_return co_await settled(surface.value());
}

}  // namespace mendrel::runner::dispatch
