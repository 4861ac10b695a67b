/*
 * Turns key names, combinations and single characters into key definitions, and sends these to the
 * page as DevTools key events. parse_key splits a combination into modifiers and a key, then tries
 * the key as one character, as a function key and as a named key, in that order. dispatch_key
 * sends the key's down and up events, with the events of its modifier keys around them if asked.
 * No state outlives a call: the modifiers being held are tracked inside one dispatch.
 */
#include "runner/surfaces/page/input/keys.hpp"

#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace mendrel::runner {

namespace {

// One accepted spelling and the key it stands for. Several spellings may share a key, as "esc" and
// "escape" do.
struct NamedKey {
    std::string_view name;
    std::string_view key;
    std::string_view code;
    uint32_t key_code;
    std::string_view text;  // empty: types nothing
};

// Names are compared with lower-cased input, so an entry spelled with a capital letter would never
// match.
constexpr NamedKey kNamedKeys[] = {
    {"backspace", "Backspace", "Backspace", 8, ""},
    {"tab", "Tab", "Tab", 9, ""},
    {"enter", "Enter", "Enter", 13, "\r"},
    {"return", "Enter", "Enter", 13, "\r"},
    {"shift", "Shift", "ShiftLeft", 16, ""},
    {"ctrl", "Control", "ControlLeft", 17, ""},
    {"control", "Control", "ControlLeft", 17, ""},
    {"alt", "Alt", "AltLeft", 18, ""},
    {"option", "Alt", "AltLeft", 18, ""},
    {"pause", "Pause", "Pause", 19, ""},
    {"capslock", "CapsLock", "CapsLock", 20, ""},
    {"esc", "Escape", "Escape", 27, ""},
    {"escape", "Escape", "Escape", 27, ""},
    {"space", " ", "Space", 32, " "},
    {"pageup", "PageUp", "PageUp", 33, ""},
    {"pagedown", "PageDown", "PageDown", 34, ""},
    {"end", "End", "End", 35, ""},
    {"home", "Home", "Home", 36, ""},
    {"left", "ArrowLeft", "ArrowLeft", 37, ""},
    {"arrowleft", "ArrowLeft", "ArrowLeft", 37, ""},
    {"up", "ArrowUp", "ArrowUp", 38, ""},
    {"arrowup", "ArrowUp", "ArrowUp", 38, ""},
    {"right", "ArrowRight", "ArrowRight", 39, ""},
    {"arrowright", "ArrowRight", "ArrowRight", 39, ""},
    {"down", "ArrowDown", "ArrowDown", 40, ""},
    {"arrowdown", "ArrowDown", "ArrowDown", 40, ""},
    {"printscreen", "PrintScreen", "PrintScreen", 44, ""},
    {"insert", "Insert", "Insert", 45, ""},
    {"del", "Delete", "Delete", 46, ""},
    {"delete", "Delete", "Delete", 46, ""},
    {"meta", "Meta", "MetaLeft", 91, ""},
    {"cmd", "Meta", "MetaLeft", 91, ""},
    {"command", "Meta", "MetaLeft", 91, ""},
    {"win", "Meta", "MetaLeft", 91, ""},
    {"contextmenu", "ContextMenu", "ContextMenu", 93, ""},
    {"numlock", "NumLock", "NumLock", 144, ""},
    {"scrolllock", "ScrollLock", "ScrollLock", 145, ""},
};

struct ModifierName {
    std::string_view name;
    uint32_t bit;
};

// These are matched against lower-cased pieces as well. "controlormeta" gives Control on every
// platform.
constexpr ModifierName kModifierNames[] = {
    {"ctrl", kModControl}, {"control", kModControl}, {"controlormeta", kModControl},
    {"alt", kModAlt},      {"option", kModAlt},      {"meta", kModMeta},
    {"cmd", kModMeta},     {"command", kModMeta},    {"win", kModMeta},
    {"shift", kModShift},
};

// The keys of the US layout that type two characters: unshifted, shifted,
// code, virtual key code.
struct PairKey {
    char plain;
    char shifted;
    std::string_view code;
    uint32_t key_code;
};

// Letters are missing because us_layout_key computes them. No character may appear twice, since
// the searches stop at the first match.
constexpr PairKey kPairKeys[] = {
    {'`', '~', "Backquote", 192},     {'1', '!', "Digit1", 49},         {'2', '@', "Digit2", 50},
    {'3', '#', "Digit3", 51},         {'4', '$', "Digit4", 52},         {'5', '%', "Digit5", 53},
    {'6', '^', "Digit6", 54},         {'7', '&', "Digit7", 55},         {'8', '*', "Digit8", 56},
    {'9', '(', "Digit9", 57},         {'0', ')', "Digit0", 48},         {'-', '_', "Minus", 189},
    {'=', '+', "Equal", 187},         {'[', '{', "BracketLeft", 219},   {']', '}', "BracketRight", 221},
    {'\\', '|', "Backslash", 220},    {';', ':', "Semicolon", 186},     {'\'', '"', "Quote", 222},
    {',', '<', "Comma", 188},         {'.', '>', "Period", 190},        {'/', '?', "Slash", 191},
};

// The one character of `s`, when it is exactly one.
std::optional<char32_t> single_char(std::string_view s) {
    // Counts decoded code points, not bytes: "é" stored as one code point takes two bytes and
    // still passes, while "ab" leaves bytes over and gives nothing.
    size_t pos = 0;
    auto c = utf8::decode(s, pos);
    if (!c || pos != s.size()) return std::nullopt;
    return c;
}

// What Shift makes of a character: the upper-case letter or the shifted
// partner; other characters stay.
char32_t shifted(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    // Only the unshifted column is searched, so '1' becomes '!' while '!' itself stays as it is.
    for (const auto& p : kPairKeys)
        if (c == char32_t(p.plain)) return char32_t(p.shifted);
    return c;
}

// "f" and a decimal number from 1 to 24 (leading zeros allowed).
std::optional<uint32_t> function_key_number(const std::string& lower) {
    if (lower.size() < 2 || lower[0] != 'f') return std::nullopt;
    uint32_t n = 0;
    for (size_t i = 1; i < lower.size(); ++i) {
        char c = lower[i];
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + uint32_t(c - '0');
        // Checking inside the loop also prevents overflow: n is at most 24 before each step, so it
        // never goes beyond 249 however many digits follow. "f05" gives 5, and "f25" is refused.
        if (n > 24) return std::nullopt;
    }
    if (n < 1) return std::nullopt;
    return n;
}

// Shift is left out on purpose of the test: a shifted key still types, while Alt, Control or Meta
// suppresses the text.
bool types_text(uint32_t modifiers) { return (modifiers & (kModAlt | kModControl | kModMeta)) == 0; }

// The modifier part: pieces separated by "+"; an empty part has none.
std::optional<uint32_t> read_modifiers(std::string_view part) {
    if (part.empty()) return 0;
    uint32_t bits = 0;
    size_t start = 0;
    for (;;) {
        size_t plus = part.find('+', start);
        // For the last piece `plus` is npos, which substr reads as "up to the end".
        std::string_view piece = part.substr(start, plus == std::string_view::npos ? plus : plus - start);
        piece = trim_unicode_space(piece);
        // A gap between separators is an error, not something to skip: "Control++a" leaves the
        // part "Control+", whose second piece is empty.
        if (piece.empty()) return std::nullopt;
        std::string lower = ascii_lower(piece);
        bool known = false;
        for (const auto& m : kModifierNames) {
            if (m.name == lower) {
                // Repeated or synonymous modifiers simply set the same bit again, so
                // "ctrl+control+a" equals "ctrl+a".
                bits |= m.bit;
                known = true;
            }
        }
        if (!known) return std::nullopt;
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return bits;
}

void append_char(std::string& out, char32_t c) { utf8::append(out, c); }

}  // namespace

std::optional<LayoutKey> us_layout_key(char32_t c) {
    // The key code is that of the capital letter in both cases: 'a' and 'A' both give "KeyA" and
    // 65, and differ only in needs_shift.
    if (c >= 'a' && c <= 'z') return LayoutKey{std::string("Key") + char(c - 'a' + 'A'), uint32_t(c - 'a' + 'A'), false};
    if (c >= 'A' && c <= 'Z') return LayoutKey{std::string("Key") + char(c), uint32_t(c), true};
    for (const auto& p : kPairKeys) {
        if (c == char32_t(p.plain)) return LayoutKey{std::string(p.code), p.key_code, false};
        if (c == char32_t(p.shifted)) return LayoutKey{std::string(p.code), p.key_code, true};
    }
    return std::nullopt;
}

std::optional<KeyDefinition> parse_key(std::string_view name) {
    std::string_view modifier_part;
    std::string_view key_part;
    // The plus sign is both separator and key, so its two special forms must be tested before the
    // general split. "Control++" is Control with the key "+"; the general split would leave its
    // key part empty and refuse it, as it does "Control+".
    if (name == "+") {
        key_part = name;
    } else if (name.size() >= 2 && name.ends_with("++")) {
        modifier_part = name.substr(0, name.size() - 2);
        key_part = "+";
    } else if (size_t plus = name.rfind('+'); plus != std::string_view::npos) {
        modifier_part = name.substr(0, plus);
        key_part = name.substr(plus + 1);
        if (key_part.empty()) return std::nullopt;
    } else {
        key_part = name;
    }
    auto modifiers = read_modifiers(modifier_part);
    if (!modifiers) return std::nullopt;

    // Single characters keep their case here, unlike names. A lone space is passed on to the named
    // keys, which give it the code "Space".
    if (auto c = single_char(key_part); c && *c != ' ') {
        // "Shift+1" becomes "!" with code "Digit1", key code 49 and text "!". "Control+Shift+a"
        // becomes "A" with "KeyA", 65 and modifiers 2 + 8 = 10, but no text. A plain "A" gets no
        // Shift bit, whereas key_for_char adds one.
        char32_t ch = (*modifiers & kModShift) ? shifted(*c) : *c;
        KeyDefinition def;
        append_char(def.key, ch);
        // A character outside the layout keeps an empty code and key code 0, but it can still
        // carry its text.
        if (auto layout = us_layout_key(ch)) {
            def.code = layout->code;
            def.key_code = layout->key_code;
        }
        if (types_text(*modifiers)) def.text = def.key;
        def.modifiers = *modifiers;
        return def;
    }

    // The key part is not trimmed, although modifier pieces are: "Control +a" parses, "Control+ a"
    // does not.
    std::string lower = key_part == " " ? std::string("space") : ascii_lower(key_part);
    if (auto n = function_key_number(lower)) {
        std::string f = "F" + std::to_string(*n);
        // The codes follow on from 111: F1 is 112 and F5 is 116.
        return KeyDefinition{f, f, std::nullopt, 111 + *n, *modifiers};
    }
    for (const auto& k : kNamedKeys) {
        if (k.name != lower) continue;
        KeyDefinition def{std::string(k.key), std::string(k.code), std::nullopt, k.key_code, *modifiers};
        // With Control held, Enter therefore has no text and is later sent as "rawKeyDown".
        if (!k.text.empty() && types_text(*modifiers)) def.text = std::string(k.text);
        return def;
    }
    return std::nullopt;
}

// Shift follows from the character, not from a name: 'a' has no modifier, 'A' and '!' have Shift.
// The text is the character itself, since Shift does not stop a key from typing. Both line-end
// characters press Enter.
std::optional<KeyDefinition> key_for_char(char32_t c) {
    if (c == '\t') return parse_key("Tab");
    if (c == '\n' || c == '\r') return parse_key("Enter");
    if (c == ' ') return parse_key("Space");
    auto layout = us_layout_key(c);
    if (!layout) return std::nullopt;
    KeyDefinition def;
    append_char(def.key, c);
    def.code = layout->code;
    def.key_code = layout->key_code;
    def.text = def.key;
    def.modifiers = layout->needs_shift ? kModShift : 0;
    return def;
}

boost::asio::awaitable<InputOutcome> send_key_event(PageCommands& page, std::string_view type,
                                                    const KeyDefinition& key, uint32_t modifiers) {
    json::Json params = {{"type", type},
                         {"key", key.key},
                         {"code", key.code},
                         {"windowsVirtualKeyCode", key.key_code},
                         {"modifiers", modifiers}};
    // Only "keyDown" carries text; the raw press and the release must not type anything.
    if (type == "keyDown" && key.text) {
        params["text"] = *key.text;
        params["unmodifiedText"] = *key.text;
    }
    // Location 1 marks the left-hand key of a pair, matching the "Left" in these codes.
    if (key.code == "ControlLeft" || key.code == "AltLeft" || key.code == "MetaLeft" || key.code == "ShiftLeft")
        params["location"] = 1;
    co_return co_await page.command(Cdp::input_dispatch_key_event, std::move(params));
}

// For "Control+Shift+a" with press_modifiers set, the events are: Control down (mask 2), Shift
// down (mask 10), the key down and up (both 10), Shift up (mask 2), Control up (mask 0).
boost::asio::awaitable<InputOutcome> dispatch_key(PageCommands& page, const KeyDefinition& key,
                                                  bool press_modifiers) {
    // The pointers refer to the constant table MODIFIER_KEYS, so they stay valid across the
    // awaits.
    std::vector<const ModifierKey*> held;
    if (press_modifiers)
        for (const auto& m : MODIFIER_KEYS)
            if (key.modifiers & m.bit) held.push_back(&m);
    auto modifier_key = [](const ModifierKey& m) {
        return KeyDefinition{std::string(m.key), std::string(m.code), std::nullopt, m.key_code, m.bit};
    };
    uint32_t mask = 0;
    for (const ModifierKey* m : held) {
        // The bit is added before the press and, further down, removed before the release, so each
        // event reports the state it leads to.
        mask |= m->bit;
        if (auto failed = co_await send_key_event(page, "rawKeyDown", modifier_key(*m), mask)) co_return failed;
    }
    // The key's own events report key.modifiers and not the mask, so the page sees the modifiers
    // even when their keys are not pressed here.
    if (auto failed = co_await send_key_event(page, key.text ? "keyDown" : "rawKeyDown", key, key.modifiers))
        co_return failed;
    if (auto failed = co_await send_key_event(page, "keyUp", key, key.modifiers)) co_return failed;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        mask &= ~(*it)->bit;
        if (auto failed = co_await send_key_event(page, "keyUp", modifier_key(**it), mask)) co_return failed;
    }
    co_return std::nullopt;
}

// The name is taken by value because the coroutine may start running after the caller's string is
// gone. An unknown name fails before any event is sent.
boost::asio::awaitable<InputOutcome> press_key_combo(PageCommands& page, std::string name) {
    auto key = parse_key(name);
    if (!key) co_return InputFailure{"unknown key " + name};
    co_return co_await dispatch_key(page, *key, true);
}

}  // namespace mendrel::runner
