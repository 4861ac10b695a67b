#pragma once
// Keys of browser tests: the named keys, the US layout's characters and the
// four modifiers; the parse of a key name or combination ("Enter",
// "Control+Shift+a", "F5"), the key of a typed character, and the DevTools
// key events that press a key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "runner/surfaces/page/input/page_commands.hpp"

namespace mendrel::runner {

// Modifier bits of the DevTools Input domain.
inline constexpr uint32_t kModAlt = 1;
inline constexpr uint32_t kModControl = 2;
inline constexpr uint32_t kModMeta = 4;
inline constexpr uint32_t kModShift = 8;

struct KeyDefinition {
    std::string key;                  // "Enter", "ArrowUp", "a", "!"
    std::string code;                 // "KeyA"; empty outside the US layout
    std::optional<std::string> text;  // what the key types, without Alt/Control/Meta
    uint32_t key_code = 0;            // Windows virtual key code
    uint32_t modifiers = 0;
    bool operator==(const KeyDefinition&) const = default;
};

struct ModifierKey {
    uint32_t bit;
    std::string_view key;
    std::string_view code;
    uint32_t key_code;
};

// In the order they are pressed (and, reversed, released).
inline constexpr std::array<ModifierKey, 4> MODIFIER_KEYS = {{
    {kModControl, "Control", "ControlLeft", 17},
    {kModAlt, "Alt", "AltLeft", 18},
    {kModMeta, "Meta", "MetaLeft", 91},
    {kModShift, "Shift", "ShiftLeft", 16},
}};

struct LayoutKey {
    std::string code;
    uint32_t key_code = 0;
    bool needs_shift = false;
    bool operator==(const LayoutKey&) const = default;
};

// A key name or combination; nothing when it names no key.
std::optional<KeyDefinition> parse_key(std::string_view name);

// A printable ASCII character of the US layout (the space excluded).
std::optional<LayoutKey> us_layout_key(char32_t c);

// The key that types `c`, Shift being its only modifier; nothing for a
// character no key types.
std::optional<KeyDefinition> key_for_char(char32_t c);

// One Input.dispatchKeyEvent ("rawKeyDown", "keyDown" or "keyUp").
boost::asio::awaitable<InputOutcome> send_key_event(PageCommands& page, std::string_view type,
                                                    const KeyDefinition& key, uint32_t modifiers);

// Presses and releases the key, with its modifier keys around it when
// `press_modifiers` is set. Stops at the first failed event.
boost::asio::awaitable<InputOutcome> dispatch_key(PageCommands& page, const KeyDefinition& key,
                                                  bool press_modifiers);

// Presses a key name or combination; "unknown key {}" when it names none.
boost::asio::awaitable<InputOutcome> press_key_combo(PageCommands& page, std::string name);

}  // namespace mendrel::runner
