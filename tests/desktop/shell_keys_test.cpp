/*
 * Pins which chords shell_key_refusal turns down with a message that repeats the chord as typed,
 * and which it lets through as nullopt.
 */
#include <gtest/gtest.h>

#include "desktop/shell_keys.hpp"

using mendrel::desktop::shell_key_refusal;

TEST(ShellKeys, RefusesTheShellsChords) {
    for (const char* keys : {"win", "Win+R", "os+e", "meta+x", "super", "ctrl+esc", "Control+Escape", "alt+esc",
                             "controlormeta+esc", "alt+tab", "ctrl + alt + del", "Ctrl+Alt+Delete"})
        EXPECT_EQ(shell_key_refusal(keys), std::string(keys) + " goes to the Windows shell, not the app") << keys;
    // Order counts: "ctrl+alt+del" is refused above, but "del+ctrl+alt" passes.
    for (const char* keys : {"esc", "tab", "ctrl+tab", "shift+tab", "ctrl+del", "alt+del", "del+ctrl+alt", "+",
                             "ctrl++", "Enter", "ctrl+s", "", "escape+ctrl"})
        EXPECT_EQ(shell_key_refusal(keys), std::nullopt) << keys;
}
