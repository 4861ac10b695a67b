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
#include "runner/events/page_events.hpp"

namespace mendrel::runner {

// Reads the argument of app.answerDialogs; the error text otherwise.
std::variant<DialogAnswer, std::string> parse_dialog_answer(const json::Json& arg, bool desktop_test);

// The body of app.answerDialogs: `events` is the run's page event log (none
// in desktop tests). On success the run's dialog answer is replaced and the
// answer is {"accept": accept}; on failure the stored answer stays.
std::variant<json::Json, std::string> parse_answer_dialogs(PageEvents* events, const json::Json& arg);

// The folder the agent keeps browser profiles in: the LocalService
// account's temporary folder, or the current user's.
std::filesystem::path agent_temp_dir(bool use_service_profile);

// "none" for no texts, else the texts joined by ", ".
std::string join_comma(const std::vector<std::string>& texts);

// The variable's value; none when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace mendrel::runner
