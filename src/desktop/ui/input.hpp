#pragma once
// The worker's keyboard and mouse input: chords, typed text, clicks, drags,
// wheel turns and pointer moves, each injected with SendInput records.
// Every operation gives nothing on success or the failure text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/protocol.hpp"
#include "platform/simulated_desktop/desktop.hpp"

namespace mendrel::desktop {

using InputResult = std::optional<std::string>;  // none: done

// The quoted refusal of a chord the Windows shell would take.
std::optional<std::string> refuse_shell_chord(std::string_view chord);

// Whether a chord parses into keys: none when it does, else the refusal
// ("unknown key ...", a chord the shell takes, ...).
std::optional<std::string> parse_keys(std::string_view chord);

InputResult send_input(platform::desktop::Desktop& desktop, const std::vector<platform::desktop::InputRecord>& events);
InputResult press_keys(platform::desktop::Desktop& desktop, std::string_view chord);
InputResult type_text(platform::desktop::Desktop& desktop, std::string_view text);
InputResult click_at_point(platform::desktop::Desktop& desktop, int32_t x, int32_t y, uint32_t count,
                           MouseButton button);
InputResult click_with_modifier(platform::desktop::Desktop& desktop, std::string_view modifier, int32_t x, int32_t y);
InputResult drag_mouse(platform::desktop::Desktop& desktop, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
InputResult turn_wheel(platform::desktop::Desktop& desktop, int32_t x, int32_t y, int32_t horizontal,
                       int32_t vertical);
InputResult hover_at(platform::desktop::Desktop& desktop, int32_t x, int32_t y);

}  // namespace mendrel::desktop
