#pragma once
// What the agent makes of the words and records it reads from answers.

#include <optional>
#include <string>

#include "core/json.hpp"
#include "desktop/protocol.hpp"
#include "desktop/worker_records.hpp"

namespace mendrel::desktop {

// Why a desktop cannot take a run ("the session is locked", ...); none for
// "active".
std::optional<std::string> usable_refusal(Usable usable);

// How a run's interruption is reported ("the session was locked", ...).
std::string interrupt_text(Interrupt what);

// The answer of `find`: null is no element.
std::optional<Element> optional_element_from_value(json::Json value);

// `Fail("message")` or `Error("message")`.
std::string debug_text(const Failure& failure);

}  // namespace mendrel::desktop
