#pragma once
// The last step of the desktop cleanup: keys and mouse buttons left down
// are released, the lock keys set as the account's keyboard settings say,
// keyboard layouts of other languages unloaded and the session's layout
// brought back to the account's default, and the pointer parked in the
// corner of the work area.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/worker_records.hpp"
#include "platform/simulated_desktop/desktop.hpp"

namespace mendrel::desktop {

// The wanted lock-key bits of an "InitialKeyboardIndicators" text: blanks
// trimmed, a decimal number with an optional "+", masked with 7; 0 when it
// is not a number.
uint32_t wanted_lock_bits(std::string_view text);
// The language id of a "Keyboard Layout\Preload" value: trailing NULs and
// blanks removed, hexadecimal with an optional "+" (at most 16 digits),
// its low 16 bits.
std::optional<uint16_t> preload_language(std::string_view text);

// Fills `released`, `toggled`, `unloaded` and `layout` of the report and
// adds its texts to `left` and `kept`. `wait` bounds each wait by what is
// left of the cleanup's time.
void restore_input_state(platform::desktop::Desktop& desktop, Cleaned& report,
                         const std::function<std::chrono::milliseconds(std::chrono::milliseconds)>& wait);

}  // namespace mendrel::desktop
