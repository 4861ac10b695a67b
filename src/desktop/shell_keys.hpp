#pragma once
// Key chords that Windows keeps for its shell (the Windows key, Ctrl+Esc,
// Alt+Esc, Alt+Tab, Ctrl+Alt+Del): a desktop test cannot send them to its app.

#include <optional>
#include <string>
#include <string_view>

namespace mendrel::desktop {

// The refusal text "{} goes to the Windows shell, not the app" with the keys
// as written, or nothing when the chord may go to the app. Key names are
// compared without regard to case.
std::optional<std::string> shell_key_refusal(std::string_view keys);

}  // namespace mendrel::desktop
