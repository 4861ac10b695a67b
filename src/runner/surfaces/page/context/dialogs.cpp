/*
 * Answers a page's JavaScript dialog by the rule the run has stored. The handler is synchronous:
 * it reads the rule once, builds the answer's parameters, records the dialog in the console
 * capture and the event log, and then spawns the command to the browser, so the records do not
 * wait for the reply. The console text takes its prompt text from those same parameters, so it
 * shows what is sent.
 */
#include "runner/surfaces/page/context/dialogs.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "runner/surfaces/page/page_capture.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

std::string dialog_console_text(const std::string& type, const std::string& message, bool accepted,
                                const std::optional<std::string>& prompt_text) {
    std::string out = type;
    if (!message.empty()) out += " " + quote_text(message);
    out += accepted ? " accepted" : " dismissed";
    if (accepted && type == "prompt" && prompt_text) out += " with " + quote_text(*prompt_text);
    return out;
}

Json dialog_answer_params(const std::string& type, bool accept, const std::optional<std::string>& rule_text,
                          const Json& event_params) {
    Json params{{"accept", accept}};
    // Without a rule text an accepted prompt keeps the page's default: prompt("Name?", "Ann")
    // under { accept: true } answers "Ann". An empty rule text still counts as given and replaces
    // the default.
    if (type == "prompt" && accept) params["promptText"] = rule_text ? *rule_text : json::text_member(event_params, "defaultPrompt");
    return params;
}

void on_javascript_dialog(const std::shared_ptr<CdpConnection>& connection, const std::shared_ptr<PageEvents>& events,
                          const CdpEvent& event, const std::shared_ptr<PageState>& state,
                          const asio::any_io_executor& executor, const Secrets& secrets) {
    const DialogAnswer rule = events ? events->dialog_answer() : DialogAnswer{};
    const std::string type = json::text_member(event.params, "type");
    // True only for a text from the rule; a prompt answered with the page's default leaves it
    // false.
    const bool with_text = type == "prompt" && rule.accept && rule.text.has_value();
    const std::string whole = json::text_member(event.params, "message");
    Json params = dialog_answer_params(type, rule.accept, rule.text, event.params);
    // Number 0 also stands for an event without a page state; the console entry then names no
    // page.
    const uint64_t number = state ? state->number : 0;
    if (state && state->capture) {
        std::optional<std::string> prompt;
        if (params.contains("promptText")) prompt = params["promptText"].get<std::string>();
        record_console_entry(*state->capture, number == 0 ? std::nullopt : std::optional<uint64_t>(number), "info",
                             dialog_console_text(type, whole, rule.accept, prompt), std::string("dialog"));
    }
    // Cut and masked across the cut, as the capture does; a wait masks what
    // it answers again.
    std::string message = TextMasker::cut(secrets, whole).take();
    if (events) events->push_dialog(DialogEvent{type, std::move(message), number, rule.accept, with_text});
    if (connection && executor)
        asio::co_spawn(executor, send_dialog_answer(connection, event.session, std::move(params)), asio::detached);
}

// The arguments are taken by value because the detached task outlives the handler's locals.
asio::awaitable<void> send_dialog_answer(std::shared_ptr<CdpConnection> connection,
                                         std::optional<std::string> session_id, Json params) {
    co_await connection->send(Cdp::page_handle_java_script_dialog, std::move(params), std::move(session_id));
}

}  // namespace mendrel::runner
