/*
 * Turns chords, text and pointer gestures into input records and hands them to the desktop in
 * order. A chord is parsed in full before anything is sent, so a bad one presses no key; a single
 * printable character without modifiers becomes Unicode typing instead of a key press. Clicks,
 * drags and wheel turns place the cursor first, because their button and wheel records carry no
 * position. Records go out through send_input, which turns a short count into failure text, and
 * the first failure is what the caller gets. Where a modifier or button is held across several
 * sends, its release is still sent after a failure in between.
 */
#include "desktop/ui/input.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <variant>
#include <vector>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "desktop/shell_keys.hpp"

namespace mendrel::desktop {

namespace {

using platform::desktop::InputRecord;
using platform::desktop::Desktop;
namespace pd = platform::desktop;


// A key as SendInput needs it. `extended` tells the arrow and navigation keys from the numeric
// keypad keys that share their virtual key and scan code.
struct Stroke {
    uint16_t vk = 0;
    bool extended = false;
};

constexpr uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;

// MapVirtualKey of the US layout for the keys the worker sends.
uint16_t scan_code(uint16_t vk) {
    // Pairs of virtual key and scan code, without any 0xE0 prefix: that half of the information
    // travels as the extended flag. Pause (0x13) and NumLock (0x90) therefore share 0x45 here and
    // differ by virtual key and flag.
    static const std::pair<uint16_t, uint16_t> table[] = {
        {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C}, {0x10, 0x2A}, {0x11, 0x1D}, {0x12, 0x38}, {0x13, 0x45},
        {0x14, 0x3A}, {0x1B, 0x01}, {0x20, 0x39}, {0x21, 0x49}, {0x22, 0x51}, {0x23, 0x4F}, {0x24, 0x47},
        {0x25, 0x4B}, {0x26, 0x48}, {0x27, 0x4D}, {0x28, 0x50}, {0x2C, 0x37}, {0x2D, 0x52}, {0x2E, 0x53},
        {0x5B, 0x5B}, {0x5D, 0x5D}, {0x90, 0x45}, {0x91, 0x46},
    };
    for (const auto& [v, s] : table)
        if (v == vk) return s;
    // The function keys lie in separate runs of scan codes, so each run has its own base: F5 is
    // 0x74 and gives 0x3B + 4 = 0x3F, while F11 starts again at 0x57.
    if (vk >= 0x70 && vk <= 0x79) return uint16_t(0x3B + (vk - 0x70));  // F1 to F10
    if (vk == 0x7A || vk == 0x7B) return uint16_t(0x57 + (vk - 0x7A));  // F11, F12
    if (vk >= 0x7C && vk <= 0x86) return uint16_t(0x64 + (vk - 0x7C));  // F13 to F23
    // F24 does not continue the run above, which ends with F23 at 0x6E.
    if (vk == 0x87) return 0x76;                                        // F24
    // Letters in keyboard order, parallel to `scans`: 'A' is at index 10 and gives 0x1E. Both
    // arrays must keep 26 entries in the same order.
    static const char row[] = "QWERTYUIOPASDFGHJKLZXCVBNM";
    static const uint16_t scans[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1E, 0x1F, 0x20,
                                     0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32};
    for (size_t i = 0; i < 26; ++i)
        if (vk == uint16_t(row[i])) return scans[i];
    if (vk >= '1' && vk <= '9') return uint16_t(0x02 + (vk - '1'));
    // On the keyboard 0 follows 9, so it takes the code after 0x0A and not the one before 1.
    if (vk == '0') return 0x0B;
    return 0;
}

// VkKeyScanEx of the US layout: the virtual key and whether Shift is needed.
std::optional<std::pair<uint16_t, bool>> vk_for_char(char32_t c) {
    // The virtual key of a letter is its upper-case ASCII code, so 'a' and 'A' both give 0x41 and
    // differ only in Shift.
    if (c >= 'a' && c <= 'z') return std::pair{uint16_t(c - 'a' + 'A'), false};
    if (c >= 'A' && c <= 'Z') return std::pair{uint16_t(c), true};
    if (c >= '0' && c <= '9') return std::pair{uint16_t(c), false};
    // The index in this string is the digit on the same key: '%' is at 5, so it is the '5' key
    // with Shift.
    static const std::string_view shifted_digits = ")!@#$%^&*(";
    // char(c) drops the high bits, so U+0121 would be found as '!'. The test for c < 0x80 discards
    // such hits.
    if (auto at = shifted_digits.find(char(c)); c < 0x80 && at != std::string_view::npos)
        return std::pair{uint16_t('0' + at), true};
    // The two tables name the same keys, once without and once with Shift: ';' and ':' are both
    // 0xBA.
    static const std::pair<char, uint16_t> plain[] = {{' ', 0x20}, {';', 0xBA}, {'=', 0xBB}, {',', 0xBC},
                                                      {'-', 0xBD}, {'.', 0xBE}, {'/', 0xBF}, {'`', 0xC0},
                                                      {'[', 0xDB}, {'\\', 0xDC}, {']', 0xDD}, {'\'', 0xDE}};
    static const std::pair<char, uint16_t> shifted[] = {{':', 0xBA}, {'+', 0xBB}, {'<', 0xBC}, {'_', 0xBD},
                                                        {'>', 0xBE}, {'?', 0xBF}, {'~', 0xC0}, {'{', 0xDB},
                                                        {'|', 0xDC}, {'}', 0xDD}, {'"', 0xDE}};
    for (const auto& [ch, vk] : plain)
        if (c == char32_t(ch)) return std::pair{vk, false};
    for (const auto& [ch, vk] : shifted)
        if (c == char32_t(ch)) return std::pair{vk, true};
    return std::nullopt;
}

// Compares exactly, so the caller has to lower-case the name first. The Windows key is the one
// modifier here that needs the extended flag.
std::optional<Stroke> modifier_stroke(const std::string& lowered) {
    if (lowered == "alt") return Stroke{0x12, false};
    if (lowered == "ctrl" || lowered == "control" || lowered == "controlormeta") return Stroke{0x11, false};
    if (lowered == "shift") return Stroke{0x10, false};
    if (lowered == "win" || lowered == "meta") return Stroke{0x5B, true};
    return std::nullopt;
}

// Expects a lower-cased name. Anything of the form f plus digits is decided in the first block and
// never reaches the table; a bare "f" is no name at all and is left to the character lookup in
// parse_chord.
std::optional<Stroke> named_key(const std::string& k) {
    if (k.size() >= 2 && k[0] == 'f' && std::all_of(k.begin() + 1, k.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Leading zeros are allowed, however many.
        const size_t digits = k.find_first_not_of('0', 1);
        // "f007" leaves one digit and gives F7, and "f00" leaves none and is refused. The limit of
        // two significant digits also keeps std::stoi from throwing on a long number.
        if (digits == std::string::npos || k.size() - digits > 2) return std::nullopt;
        const int n = std::stoi(k.substr(digits));
        if (n >= 1 && n <= 24) return Stroke{uint16_t(0x70 + n - 1), false};
        return std::nullopt;
    }
    static const std::pair<std::string_view, Stroke> table[] = {
        {"enter", {0x0D, false}},     {"return", {0x0D, false}},    {"tab", {0x09, false}},
        {"esc", {0x1B, false}},       {"escape", {0x1B, false}},    {"space", {0x20, false}},
        {"backspace", {0x08, false}}, {"pause", {0x13, false}},     {"capslock", {0x14, false}},
        {"scrolllock", {0x91, false}}, {"up", {0x26, true}},        {"arrowup", {0x26, true}},
        {"down", {0x28, true}},       {"arrowdown", {0x28, true}},  {"left", {0x25, true}},
        {"arrowleft", {0x25, true}},  {"right", {0x27, true}},      {"arrowright", {0x27, true}},
        {"home", {0x24, true}},       {"end", {0x23, true}},        {"pageup", {0x21, true}},
        {"pagedown", {0x22, true}},   {"insert", {0x2D, true}},     {"del", {0x2E, true}},
        {"delete", {0x2E, true}},     {"numlock", {0x90, true}},    {"contextmenu", {0x5D, true}},
        {"printscreen", {0x2C, true}},
    };
    for (const auto& [name, stroke] : table)
        if (k == name) return stroke;
    return std::nullopt;
}

// The down and up records of a stroke differ only in the key-up flag; both carry the same virtual
// key, scan code and extended flag, so that the release matches the press.
InputRecord key_event(Stroke s, bool up) {
    InputRecord r;
    r.kind = InputRecord::Kind::Keyboard;
    r.vk = s.vk;
    r.scan = scan_code(s.vk);
    r.flags = (s.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? pd::KEYEVENTF_KEYUP : 0);
    return r;
}

// With KEYEVENTF_UNICODE the scan field holds a UTF-16 unit and the virtual key must be 0. The
// character then arrives whatever the keyboard layout is.
InputRecord unicode_event(uint16_t unit, bool up) {
    InputRecord r;
    r.kind = InputRecord::Kind::Keyboard;
    r.vk = 0;
    r.scan = unit;
    r.flags = pd::KEYEVENTF_UNICODE | (up ? pd::KEYEVENTF_KEYUP : 0);
    return r;
}

// `data` is the wheel amount and stays 0 for buttons. The position is left unset; hover_at fills
// it in for its absolute moves.
InputRecord mouse_event(uint32_t flags, int32_t data = 0) {
    InputRecord r;
    r.kind = InputRecord::Kind::Mouse;
    r.flags = flags;
    r.data = data;
    return r;
}

std::pair<uint32_t, uint32_t> button_flags(MouseButton b) {
    switch (b) {
        case MouseButton::Left: return {pd::MOUSEEVENTF_LEFTDOWN, pd::MOUSEEVENTF_LEFTUP};
        case MouseButton::Right: return {pd::MOUSEEVENTF_RIGHTDOWN, pd::MOUSEEVENTF_RIGHTUP};
        case MouseButton::Middle: return {pd::MOUSEEVENTF_MIDDLEDOWN, pd::MOUSEEVENTF_MIDDLEUP};
    }
    // Reached only by a value outside the enumerators, which is treated as the left button.
    return {pd::MOUSEEVENTF_LEFTDOWN, pd::MOUSEEVENTF_LEFTUP};
}

// Gives success in every case; the InputResult type lets the gestures check it like their sending
// steps.
InputResult set_cursor(Desktop& desktop, int32_t x, int32_t y) {
    desktop.set_cursor(x, y);
    return std::nullopt;
}

// Splits at each plus sign and trims the parts, so "Ctrl + A" gives "Ctrl" and "A". A lone "+" is
// the key itself. There is at least one part in the result, which parse_chord relies on when it
// takes the last one.
std::vector<std::string> split_plus(std::string_view text, bool lower) {
    std::vector<std::string> parts;
    if (text == "+") return {"+"};
    size_t start = 0;
    for (;;) {
        const size_t plus = text.find('+', start);
        std::string part(trim_unicode_space(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        parts.push_back(lower ? ascii_lower(part) : part);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return parts;
}

}  // namespace

std::optional<std::string> refuse_shell_chord(std::string_view chord) {
    if (!shell_key_refusal(chord)) return std::nullopt;
    return quote_text(chord) + " goes to the Windows shell, not the app";
}

// Success means that every record was accepted. A short count yields a fixed text with the
// numbers, such as "0 of 2", and the records already accepted are not taken back.
InputResult send_input(Desktop& desktop, const std::vector<InputRecord>& events) {
    const uint32_t sent = desktop.send_input(events);
    if (sent != events.size())
        return "input was blocked (" + std::to_string(sent) + " of " + std::to_string(events.size()) +
               " events sent): Access is denied. (os error 5)";
    return std::nullopt;
}

namespace {

// A chord as keys: its modifiers and key, or a single character to type.
struct ParsedChord {
    // Kept in press order; press_keys releases them in reverse.
    std::vector<Stroke> modifiers;
    // Set for a real key press. When it is empty, `typed` holds the character to type instead.
    std::optional<Stroke> key;
    std::string typed;  // a printable character without modifiers
};

// Checks for shell chords before it splits anything. All parts but the last must be modifiers, and
// the last is looked up only as a key or character. The string alternative is the refusal text.
std::variant<ParsedChord, std::string> parse_chord(std::string_view chord) {
    if (auto refusal = refuse_shell_chord(chord)) return *refusal;
    const auto parts = split_plus(chord, false);
    const std::string& key = parts.back();
    ParsedChord parsed;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto stroke = modifier_stroke(ascii_lower(parts[i]));
        if (!stroke) return "unknown modifier " + quote_text(parts[i]) + " in " + quote_text(chord);
        parsed.modifiers.push_back(*stroke);
    }
    // A lone character keeps its case and goes out as Unicode, so "A" or "é" needs neither Shift
    // nor a key on the layout. Control characters (below 32 and 127 to 159) fall through to the
    // key lookup.
    if (parsed.modifiers.empty() && utf8::count_chars(key) == 1) {
        size_t pos = 0;
        const auto c = utf8::decode(key, pos);
        if (c && *c >= 32 && !(*c >= 127 && *c <= 159)) {
            parsed.typed = key;
            return parsed;
        }
    }
    const std::string lowered = ascii_lower(key);
    std::optional<Stroke> stroke = named_key(lowered);
    bool needs_shift = false;
    if (!stroke && utf8::count_chars(lowered) == 1) {
        // The layout is asked for the lower-cased character: "Control+A"
        // is the A key without Shift.
        size_t pos = 0;
        const auto c = utf8::decode(lowered, pos);
        if (c && *c <= 0xFFFF) {
            if (auto vk = vk_for_char(*c)) {
                stroke = Stroke{vk->first, false};
                needs_shift = vk->second;
            }
        }
    }
    if (!stroke) return "unknown key " + quote_text(key);
    // "Control+?" becomes Control, Shift and the 0xBF key. Shift is added only if the chord does
    // not name it already, so that it is not pressed twice.
    if (needs_shift &&
        std::none_of(parsed.modifiers.begin(), parsed.modifiers.end(), [](Stroke s) { return s.vk == 0x10; }))
        parsed.modifiers.push_back({0x10, false});
    parsed.key = stroke;
    return parsed;
}

}  // namespace

// A dry run of the parser that press_keys uses, so both accept and refuse the same chords. Nothing
// is sent.
std::optional<std::string> parse_keys(std::string_view chord) {
    auto parsed = parse_chord(chord);
    if (auto* refusal = std::get_if<std::string>(&parsed)) return *refusal;
    return std::nullopt;
}

// "Control+Shift+T" gives Control down, Shift down, T down, T up, Shift up, Control up. The whole
// chord goes out in one call, which keeps other input from falling between its records.
InputResult press_keys(Desktop& desktop, std::string_view chord) {
    auto parsed = parse_chord(chord);
    if (auto* refusal = std::get_if<std::string>(&parsed)) return *refusal;
    const ParsedChord& keys = std::get<ParsedChord>(parsed);
    if (!keys.key) return type_text(desktop, keys.typed);
    std::vector<InputRecord> events;
    for (const auto& m : keys.modifiers) events.push_back(key_event(m, false));
    events.push_back(key_event(*keys.key, false));
    events.push_back(key_event(*keys.key, true));
    for (auto it = keys.modifiers.rbegin(); it != keys.modifiers.rend(); ++it) events.push_back(key_event(*it, true));
    return send_input(desktop, events);
}

// Builds all records first and then sends them in chunks. Empty text sends nothing and succeeds.
InputResult type_text(Desktop& desktop, std::string_view text) {
    std::vector<InputRecord> events;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto c = utf8::decode(text, pos);
        // Bytes that do not decode as UTF-8 are dropped without a failure, and typing goes on
        // after them.
        if (!c) {
            ++pos;
            continue;
        }
        // Carriage returns are dropped, so "\r\n" presses Enter once, through its line feed.
        if (*c == 13) continue;
        if (*c == 10) {
            events.push_back(key_event({0x0D, false}, false));
            events.push_back(key_event({0x0D, false}, true));
            continue;
        }
        // Characters above U+FFFF need two UTF-16 units: U+1F600 leaves 0xF600 and gives 0xD83D
        // and 0xDE00.
        if (*c > 0xFFFF) {
            const char32_t v = *c - 0x10000;
            for (uint16_t unit : {uint16_t(0xD800 + (v >> 10)), uint16_t(0xDC00 + (v & 0x3FF))}) {
                events.push_back(unicode_event(unit, false));
                events.push_back(unicode_event(unit, true));
            }
        } else {
            events.push_back(unicode_event(uint16_t(*c), false));
            events.push_back(unicode_event(uint16_t(*c), true));
        }
    }
    // Records are added in pairs of down and up, so an even chunk size never parts a press from
    // its release. 100 simple characters make 200 records, sent as 64, 64, 64 and 8. If a chunk
    // fails, the text of the earlier ones stays typed.
    for (size_t at = 0; at < events.size(); at += 64) {
        std::vector<InputRecord> chunk(events.begin() + long(at), events.begin() + long(std::min(events.size(), at + 64)));
        if (auto failed = send_input(desktop, chunk)) return failed;
        desktop.pause(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// The first click is sent unconditionally, so a count of 0 acts like 1.
InputResult click_at_point(Desktop& desktop, int32_t x, int32_t y, uint32_t count, MouseButton button) {
    if (auto failed = set_cursor(desktop, x, y)) return failed;
    const auto [down, up] = button_flags(button);
    if (auto failed = send_input(desktop, {mouse_event(down), mouse_event(up)})) return failed;
    for (uint32_t i = 1; i < count; ++i) {
        // Waits a quarter of the double-click time, with that time capped at 500 ms: at most 125
        // ms. The clicks thus follow each other fast enough to count as a double click.
        desktop.pause(std::chrono::milliseconds(int(std::min<uint32_t>(desktop.double_click_ms(), 500) / 4)));
        if (auto failed = send_input(desktop, {mouse_event(down), mouse_event(up)})) return failed;
    }
    return std::nullopt;
}

// Takes exactly "Shift" or "Control", with this case, and refuses other names before the cursor
// moves.
InputResult click_with_modifier(Desktop& desktop, std::string_view modifier, int32_t x, int32_t y) {
    Stroke stroke;
    if (modifier == "Shift") stroke = {0x10, false};
    else if (modifier == "Control") stroke = {0x11, false};
    else return "unknown modifier " + quote_text(modifier);
    if (auto failed = set_cursor(desktop, x, y)) return failed;
    if (auto failed = send_input(desktop, {key_event(stroke, false)})) return failed;
    // A failed click must not return here: the modifier is down and would stay held. The release
    // goes out either way, and the click's failure is reported first.
    auto clicked = send_input(desktop, {mouse_event(pd::MOUSEEVENTF_LEFTDOWN), mouse_event(pd::MOUSEEVENTF_LEFTUP)});
    auto released = send_input(desktop, {key_event(stroke, true)});
    return clicked ? clicked : released;
}

InputResult drag_mouse(Desktop& desktop, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (auto failed = set_cursor(desktop, x1, y1)) return failed;
    if (auto failed = send_input(desktop, {mouse_event(pd::MOUSEEVENTF_LEFTDOWN)})) return failed;
    InputResult moved;
    for (int32_t i = 1; i <= 20 && !moved; ++i) {
        // Multiplying before dividing makes step 20 land exactly on the end point. From 0 to 50
        // the steps are 2, 5, 7 and so on up to 50, 15 ms apart.
        moved = set_cursor(desktop, x1 + i * (x2 - x1) / 20, y1 + i * (y2 - y1) / 20);
        desktop.pause(std::chrono::milliseconds(15));
    }
    // Sent even if a move failed, so the button does not stay pressed.
    auto released = send_input(desktop, {mouse_event(pd::MOUSEEVENTF_LEFTUP)});
    return moved ? moved : released;
}

// Turns the vertical amount first, then the horizontal one; an amount of 0 sends nothing.
InputResult turn_wheel(Desktop& desktop, int32_t x, int32_t y, int32_t horizontal, int32_t vertical) {
    if (auto failed = set_cursor(desktop, x, y)) return failed;
    for (auto [amount, flag] : {std::pair{vertical, pd::MOUSEEVENTF_WHEEL}, std::pair{horizontal, pd::MOUSEEVENTF_HWHEEL}}) {
        int64_t left = amount;
        while (left != 0) {
            // One wheel notch is 120, so no record exceeds one notch in either direction: 300 goes
            // out as 120, 120 and 60, and -150 as -120 and -30.
            const auto step = int32_t(std::clamp<int64_t>(left, -120, 120));
            if (auto failed = send_input(desktop, {mouse_event(flag, step)})) return failed;
            desktop.pause(std::chrono::milliseconds(15));
            left -= step;
        }
    }
    return std::nullopt;
}

// Moves to the point one pixel up and left, then to the target. The second move thus changes the
// position even when the cursor was already there.
InputResult hover_at(Desktop& desktop, int32_t x, int32_t y) {
    const auto screen = desktop.screen();
    auto move = [&](int32_t px, int32_t py) {
        InputRecord r = mouse_event(pd::MOUSEEVENTF_MOVE | pd::MOUSEEVENTF_VIRTUALDESK | pd::MOUSEEVENTF_ABSOLUTE);
        // An absolute move names its point in 0..65535 over the virtual desktop.
        r.x = int32_t((int64_t(px) - screen.x) * 65535 / std::max<int64_t>(int64_t(screen.width) - 1, 1));
        // The origin is subtracted because the virtual desktop can start at negative coordinates.
        // With y = 0 and height 1080, row 540 gives 32797 and the last row, 1079, gives 65535. The
        // lower bound of 1 avoids a division by zero on a screen one pixel high.
        r.y = int32_t((int64_t(py) - screen.y) * 65535 / std::max<int64_t>(int64_t(screen.height) - 1, 1));
        return r;
    };
    if (auto failed = send_input(desktop, {move(x - 1, y - 1)})) return failed;
    desktop.pause(std::chrono::milliseconds(15));
    return send_input(desktop, {move(x, y)});
}

}  // namespace mendrel::desktop
