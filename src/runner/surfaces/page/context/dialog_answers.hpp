#pragma once
// app.answerDialogs: how the run's JavaScript dialogs are answered.

#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "runner/engines/capture/page_events.hpp"

namespace mendrel::runner {

// Reads the argument of app.answerDialogs; the error text otherwise.
std::variant<DialogAnswer, std::string> parse_dialog_answer(const json::Json& arg);

// The body of app.answerDialogs: `events` is the run's page event log. On
// success the run's dialog answer is replaced and the answer is
// {"accept": accept}; on failure the stored answer stays.
std::variant<json::Json, std::string> parse_answer_dialogs(PageEvents& events, const json::Json& arg);

}  // namespace mendrel::runner
