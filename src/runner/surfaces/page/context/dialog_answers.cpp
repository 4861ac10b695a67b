/*
 * Turns the script's argument for answering dialogs into a stored rule. The whole argument is
 * parsed first, and the rule in the page events is replaced only if nothing was wrong with it. Bad
 * input comes back as a text in the variant.
 */
#include "runner/surfaces/page/context/dialog_answers.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"


namespace mendrel::runner {

namespace {

const std::string kUsage = operation_text(
    kOpAnswerDialogs, " takes { accept: true } or { accept: false }, and for prompts { accept: true, text: \"\u2026\" }");

}  // namespace

std::variant<DialogAnswer, std::string> parse_dialog_answer(const json::Json& arg) {
    if (!arg.is_object()) return kUsage;
    // Keys are checked first, so { acept: true } is told its misspelt field by name.
    for (const auto& [key, value] : arg.items())
        if (key != "accept" && key != "text") return "unknown field " + key + ": " + kUsage;
    auto accept = arg.find("accept");
    if (accept == arg.end() || !accept->is_boolean()) return kUsage;
    DialogAnswer choice{accept->get<bool>(), std::nullopt};
    auto text = arg.find("text");
    // A null text counts as none given.
    if (text != arg.end() && !text->is_null()) {
        if (text->is_string()) {
            choice.text = text->get<std::string>();
        } else if (text->is_object() && text->contains("secret")) {
            return std::string("a prompt's text is a plain string, never a secret");
        } else {
            return kUsage;
        }
    }
    return choice;
}

std::variant<json::Json, std::string> parse_answer_dialogs(PageEvents& events, const json::Json& arg) {
    auto parsed = parse_dialog_answer(arg);
    if (auto* e = std::get_if<std::string>(&parsed)) return std::move(*e);
    auto& answer = std::get<DialogAnswer>(parsed);
    // Copied out before the move below gives the answer away.
    bool accept = answer.accept;
    events.set_dialog_answer(std::move(answer));
    return json::Json{{"accept", accept}};
}

}  // namespace mendrel::runner
