#pragma once
// app.answerDialogs (how the run's JavaScript dialogs are answered) and
// small runner settings: the agent's temporary folder, the comma list of
// desktop step messages, environment variables as text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace mendrel::runner {

// How the next dialogs are answered: accepted or dismissed, and the text a
// prompt receives (none: the prompt's own default).
struct DialogChoice {
    bool accept = true;
    std::optional<std::string> text;

    bool operator==(const DialogChoice&) const = default;
};

// Reads the argument of app.answerDialogs; the error text otherwise.
std::variant<DialogChoice, std::string> parse_dialog_choice(const json::Json& arg, bool desktop_test);

// The answer object of app.answerDialogs: {"accept": accept}.
json::Json dialog_choice_answer(const DialogChoice& choice);

// The folder the agent keeps browser profiles in: the LocalService
// account's temporary folder, or the current user's.
std::filesystem::path agent_temp_dir(bool use_service_profile);

// "none" for no texts, else the texts joined by ", ".
std::string join_comma(const std::vector<std::string>& texts);

// The variable's value; none when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace mendrel::runner
