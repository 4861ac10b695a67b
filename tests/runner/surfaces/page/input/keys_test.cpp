// Key names and combinations, the US layout, typed characters, and the key
// event sequences sent for a press.

#include <gtest/gtest.h>

#include "runner/support/recording_page.hpp"
#include "runner/surfaces/page/input/keys.hpp"
#include "runner/support/browser_support.hpp"

namespace mendrel::runner {
namespace {

// One row gives a key name and the definition expected from it. The modifiers are a bit mask: Alt
// 1, Control 2, Meta 4, Shift 8.
struct KeyCase {
    const char* name;
    const char* key;
    const char* code;
    uint32_t key_code;
    const char* text;  // nullptr: none
    uint32_t modifiers;
};

TEST(Keys, NamesAndCombinations) {
    // Names are matched without regard to case, and modifiers may repeat or come in any order, as
    // they are bits: Win+Command+Meta+x gives 4, and Control+Shift+a gives 2 + 8 = 10. Shift alone
    // keeps the text and picks the shifted character, so Shift+1 types an exclamation mark.
    // Control, Alt or Meta removes the text. A plus sign at the end can itself be the key, as in
    // Control++. Spacing around a modifier is dropped, but a single space is a key.
    const KeyCase cases[] = {
        {"enter", "Enter", "Enter", 13, "\r", 0},
        {"Enter", "Enter", "Enter", 13, "\r", 0},
        {"ENTER", "Enter", "Enter", 13, "\r", 0},
        {"Return", "Enter", "Enter", 13, "\r", 0},
        {"a", "a", "KeyA", 65, "a", 0},
        {"A", "A", "KeyA", 65, "A", 0},
        {"Shift+1", "!", "Digit1", 49, "!", 8},
        {"Shift+a", "A", "KeyA", 65, "A", 8},
        {"shift+/", "?", "Slash", 191, "?", 8},
        {"Shift+!", "!", "Digit1", 49, "!", 8},
        {"Control+a", "a", "KeyA", 65, nullptr, 2},
        {"Control+Enter", "Enter", "Enter", 13, nullptr, 2},
        {"Shift+Enter", "Enter", "Enter", 13, "\r", 8},
        {"Control+Shift+a", "A", "KeyA", 65, nullptr, 10},
        {"Shift+Control+a", "A", "KeyA", 65, nullptr, 10},
        {"ctrl+ctrl+a", "a", "KeyA", 65, nullptr, 2},
        {"ControlOrMeta+Option+Cmd+x", "x", "KeyX", 88, nullptr, 7},
        {"Win+Command+Meta+x", "x", "KeyX", 88, nullptr, 4},
        {"+", "+", "Equal", 187, "+", 0},
        {"++", "+", "Equal", 187, "+", 0},
        {"Control++", "+", "Equal", 187, nullptr, 2},
        {"+a", "a", "KeyA", 65, "a", 0},
        {"Control +a", "a", "KeyA", 65, nullptr, 2},
        {"\u3000Alt\t+a", "a", "KeyA", 65, nullptr, 1},
        {" ", " ", "Space", 32, " ", 0},
        {"space", " ", "Space", 32, " ", 0},
        {"Control+Space", " ", "Space", 32, nullptr, 2},
        {"Shift+ ", " ", "Space", 32, " ", 8},
        {"f1", "F1", "F1", 112, nullptr, 0},
        {"F01", "F1", "F1", 112, nullptr, 0},
        {"F24", "F24", "F24", 135, nullptr, 0},
        {"Alt+F4", "F4", "F4", 115, nullptr, 1},
        {"\u00e9", "\u00e9", "", 0, "\u00e9", 0},
        {"Control+\u00e9", "\u00e9", "", 0, nullptr, 2},
        {"Shift", "Shift", "ShiftLeft", 16, nullptr, 0},
        {"ctrl", "Control", "ControlLeft", 17, nullptr, 0},
        {"Tab", "Tab", "Tab", 9, nullptr, 0},
        {"Shift+Tab", "Tab", "Tab", 9, nullptr, 8},
        {"Backspace", "Backspace", "Backspace", 8, nullptr, 0},
        {"esc", "Escape", "Escape", 27, nullptr, 0},
        {"ArrowUp", "ArrowUp", "ArrowUp", 38, nullptr, 0},
        {"left", "ArrowLeft", "ArrowLeft", 37, nullptr, 0},
        {"PageDown", "PageDown", "PageDown", 34, nullptr, 0},
        {"del", "Delete", "Delete", 46, nullptr, 0},
        {"ContextMenu", "ContextMenu", "ContextMenu", 93, nullptr, 0},
        {"ScrollLock", "ScrollLock", "ScrollLock", 145, nullptr, 0},
        {"win", "Meta", "MetaLeft", 91, nullptr, 0},
        {"\"", "\"", "Quote", 222, "\"", 0},
        {"~", "~", "Backquote", 192, "~", 0},
    };
    for (const auto& c : cases) {
        auto def = parse_key(c.name);
        ASSERT_TRUE(def) << c.name;
        // A null text in the row must become an empty optional, since building a string from a
        // null pointer is undefined. An empty optional differs from an empty string: it means the
        // key types nothing.
        KeyDefinition want{c.key, c.code, c.text ? std::optional<std::string>(c.text) : std::nullopt, c.key_code,
                           c.modifiers};
        EXPECT_EQ(*def, want) << c.name;
    }
}

TEST(Keys, NamesOfNoKey) {
    // A single wrong part rejects the whole name. The key part is not trimmed, so "Control + a"
    // fails although "Control +a" is accepted, and two spaces are no key although one is. Function
    // keys run from F1 to F24, so f0 and f25 are refused. The last two names end in broken UTF-8:
    // a byte that never occurs in it, and a first byte without its second.
    for (const char* name : {"", "Control+", "a++b", "Control++Shift+a", "Shift++a", "Altgr+a", "Control+Foo",
                             "Control + a", "f0", "f25", "F1a", "F-1", "f 1", "Hyper+a", "enterr", "  ", "ab",
                             "Control+Shift+", "\xff", "Control+\xc3"})
        EXPECT_EQ(parse_key(name), std::nullopt) << name;
}

// Unlike parse_key, us_layout_key takes one character and also says whether Shift is needed to
// type it.
TEST(Keys, UsLayout) {
    struct Case {
        char32_t c;
        const char* code;
        uint32_t key_code;
        bool shift;
    };
    // Two characters on the same key share code and key code and differ only in shift: 0 and the
    // closing parenthesis both give Digit0 and 48. The key code belongs to the key, not to the
    // character, so a semicolon gives 186 and not its character code 59.
    const Case cases[] = {
        {'a', "KeyA", 65, false}, {'z', "KeyZ", 90, false}, {'Q', "KeyQ", 81, true},   {'`', "Backquote", 192, false},
        {'~', "Backquote", 192, true}, {'0', "Digit0", 48, false}, {')', "Digit0", 48, true}, {'9', "Digit9", 57, false},
        {'(', "Digit9", 57, true}, {'@', "Digit2", 50, true},  {'^', "Digit6", 54, true},  {'-', "Minus", 189, false},
        {'_', "Minus", 189, true}, {'=', "Equal", 187, false}, {'+', "Equal", 187, true}, {'[', "BracketLeft", 219, false},
        {'{', "BracketLeft", 219, true}, {']', "BracketRight", 221, false}, {'}', "BracketRight", 221, true},
        {'\\', "Backslash", 220, false}, {'|', "Backslash", 220, true}, {';', "Semicolon", 186, false},
        {':', "Semicolon", 186, true}, {'\'', "Quote", 222, false}, {'"', "Quote", 222, true},
        {',', "Comma", 188, false}, {'<', "Comma", 188, true}, {'.', "Period", 190, false}, {'>', "Period", 190, true},
        {'/', "Slash", 191, false}, {'?', "Slash", 191, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(us_layout_key(c.c), (LayoutKey{c.code, c.key_code, c.shift})) << uint32_t(c.c);
    // Space and tab have no entry in this table, though they do have keys; key_for_char answers
    // for them with the named keys Space and Tab.
    for (char32_t c : {char32_t(' '), char32_t('\t'), char32_t(0x7f), char32_t(0), char32_t(0xe9), char32_t(0x1F600)})
        EXPECT_EQ(us_layout_key(c), std::nullopt) << uint32_t(c);
    // Every printable character but the space has its key.
    for (char32_t c = 0x21; c < 0x7f; ++c) EXPECT_TRUE(us_layout_key(c)) << uint32_t(c);
}

// Comparing with parse_key ties the control characters to the named keys. Both sides are optionals
// and would also be equal when empty; the rows for Tab, Enter and Space in NamesAndCombinations
// rule that out.
TEST(Keys, TypedCharacters) {
    EXPECT_EQ(key_for_char('\t'), parse_key("Tab"));
    EXPECT_EQ(key_for_char('\n'), parse_key("Enter"));
    EXPECT_EQ(key_for_char('\r'), parse_key("Enter"));
    EXPECT_EQ(key_for_char(' '), parse_key("Space"));
    // A typed capital carries the Shift bit, 8, whereas parse_key("A") gives the same key with
    // modifiers 0. Expected values that mix the two up will fail.
    EXPECT_EQ(key_for_char('A'), (KeyDefinition{"A", "KeyA", "A", 65, 8}));
    EXPECT_EQ(key_for_char('b'), (KeyDefinition{"b", "KeyB", "b", 66, 0}));
    EXPECT_EQ(key_for_char('%'), (KeyDefinition{"%", "Digit5", "%", 53, 8}));
    // These get no key at all. The accented letter is refused here although parse_key accepts it
    // as a name, and the backspace character is refused although Backspace is a key name.
    for (char32_t c : {char32_t(0xe9), char32_t('\b'), char32_t(0x7f), char32_t(0x20AC)})
        EXPECT_EQ(key_for_char(c), std::nullopt) << uint32_t(c);
}

// Runs presses against a page that records commands instead of a browser, so the exact parameters
// and their order can be compared.
class KeyPress : public ::testing::Test {
protected:
    // Returns the parameter texts of the events this press sent and clears the record, so that
    // calls in a row don't mix. Without an outcome pointer the press must succeed; a test that
    // expects a failure passes one and judges the result itself.
    std::vector<std::string> press(const std::string& name, std::optional<InputFailure>* outcome = nullptr) {
        auto r = rt.run(press_key_combo(page, name));
        if (outcome) *outcome = r;
        else EXPECT_EQ(r, std::nullopt) << name;
        for (const auto& [method, params] : page.sent) EXPECT_EQ(method, "Input.dispatchKeyEvent");
        auto texts = page.params_texts();
        page.sent.clear();
        return texts;
    }
    test::Runtime rt{1};
    test::RecordingPage page;
};

TEST_F(KeyPress, Sequences) {
    using V = std::vector<std::string>;
    // A key with text goes down as keyDown with text and unmodifiedText; the keyUp repeats key and
    // code but no text. The parameters are written in alphabetical order, which the expected
    // strings depend on.
    EXPECT_EQ(press("a"),
              (V{R"({"code":"KeyA","key":"a","modifiers":0,"text":"a","type":"keyDown","unmodifiedText":"a","windowsVirtualKeyCode":65})",
                 R"({"code":"KeyA","key":"a","modifiers":0,"type":"keyUp","windowsVirtualKeyCode":65})"}));
    // A capital letter on its own is sent as it stands, with modifiers 0 and without a press of
    // Shift.
    EXPECT_EQ(press("A"),
              (V{R"({"code":"KeyA","key":"A","modifiers":0,"text":"A","type":"keyDown","unmodifiedText":"A","windowsVirtualKeyCode":65})",
                 R"({"code":"KeyA","key":"A","modifiers":0,"type":"keyUp","windowsVirtualKeyCode":65})"}));
    // A modifier's own bit is already set in its down event and already gone in its up event:
    // Shift goes down with 8 and comes up with 0. The key between them carries 8 both times.
    EXPECT_EQ(press("Shift+1"),
              (V{R"({"code":"ShiftLeft","key":"Shift","location":1,"modifiers":8,"type":"rawKeyDown","windowsVirtualKeyCode":16})",
                 R"({"code":"Digit1","key":"!","modifiers":8,"text":"!","type":"keyDown","unmodifiedText":"!","windowsVirtualKeyCode":49})",
                 R"({"code":"Digit1","key":"!","modifiers":8,"type":"keyUp","windowsVirtualKeyCode":49})",
                 R"({"code":"ShiftLeft","key":"Shift","location":1,"modifiers":0,"type":"keyUp","windowsVirtualKeyCode":16})"}));
    // The mask grows from 2 for Control to 10 with Shift, and shrinks back to 2 and then 0 as they
    // are released in reverse. The letter has no text here, so it goes down as rawKeyDown.
    V control_shift_a{
        R"({"code":"ControlLeft","key":"Control","location":1,"modifiers":2,"type":"rawKeyDown","windowsVirtualKeyCode":17})",
        R"({"code":"ShiftLeft","key":"Shift","location":1,"modifiers":10,"type":"rawKeyDown","windowsVirtualKeyCode":16})",
        R"({"code":"KeyA","key":"A","modifiers":10,"type":"rawKeyDown","windowsVirtualKeyCode":65})",
        R"({"code":"KeyA","key":"A","modifiers":10,"type":"keyUp","windowsVirtualKeyCode":65})",
        R"({"code":"ShiftLeft","key":"Shift","location":1,"modifiers":2,"type":"keyUp","windowsVirtualKeyCode":16})",
        R"({"code":"ControlLeft","key":"Control","location":1,"modifiers":0,"type":"keyUp","windowsVirtualKeyCode":17})"};
    EXPECT_EQ(press("Control+Shift+a"), control_shift_a);
    // The order in which the modifiers are written has no influence on the events.
    EXPECT_EQ(press("Shift+Control+a"), control_shift_a);
    // Control takes away the carriage return that Enter otherwise types, so Enter goes down as
    // rawKeyDown too.
    EXPECT_EQ(press("Control+Enter"),
              (V{R"({"code":"ControlLeft","key":"Control","location":1,"modifiers":2,"type":"rawKeyDown","windowsVirtualKeyCode":17})",
                 R"({"code":"Enter","key":"Enter","modifiers":2,"type":"rawKeyDown","windowsVirtualKeyCode":13})",
                 R"({"code":"Enter","key":"Enter","modifiers":2,"type":"keyUp","windowsVirtualKeyCode":13})",
                 R"({"code":"ControlLeft","key":"Control","location":1,"modifiers":0,"type":"keyUp","windowsVirtualKeyCode":17})"}));
    // Pressed alone, Shift is the key itself and not a modifier of another key, so it goes down
    // with modifiers 0 instead of 8.
    EXPECT_EQ(press("Shift")[0],
              R"({"code":"ShiftLeft","key":"Shift","location":1,"modifiers":0,"type":"rawKeyDown","windowsVirtualKeyCode":16})");
    // All four modifiers go down in table order and up in reverse.
    auto all = press("Shift+Meta+Alt+Control+F2");
    // Ten events: four modifiers down, F2 down and up, four modifiers up. The indexes below rely
    // on this count, hence the ASSERT.
    ASSERT_EQ(all.size(), 10u);
    // Each modifier adds its bit as it goes down: 2, then 2 + 1 = 3, then 3 + 4 = 7, then 7 + 8 =
    // 15. The first release takes Shift's 8 off again and leaves 7.
    EXPECT_NE(all[0].find("\"key\":\"Control\",\"location\":1,\"modifiers\":2,"), std::string::npos);
    EXPECT_NE(all[1].find("\"key\":\"Alt\",\"location\":1,\"modifiers\":3,"), std::string::npos);
    EXPECT_NE(all[2].find("\"key\":\"Meta\",\"location\":1,\"modifiers\":7,"), std::string::npos);
    EXPECT_NE(all[3].find("\"key\":\"Shift\",\"location\":1,\"modifiers\":15,"), std::string::npos);
    EXPECT_NE(all[4].find("\"key\":\"F2\",\"modifiers\":15,\"type\":\"rawKeyDown\""), std::string::npos);
    EXPECT_NE(all[6].find("\"key\":\"Shift\",\"location\":1,\"modifiers\":7,\"type\":\"keyUp\""), std::string::npos);
    EXPECT_NE(all[9].find("\"key\":\"Control\",\"location\":1,\"modifiers\":0,\"type\":\"keyUp\""), std::string::npos);
}

// The whole name is checked before the first event is sent. Otherwise Control+Foo would press
// Control and leave it down when Foo turned out to be unknown.
TEST_F(KeyPress, UnknownNamesSendNothing) {
    for (const char* name : {"Control+", "a++b", "Altgr+a", "Control+Foo", "", "Control + a"}) {
        std::optional<InputFailure> outcome;
        EXPECT_TRUE(press(name, &outcome).empty()) << name;
        // The message repeats the name as it was given, so an empty name leaves a trailing space
        // after "unknown key".
        EXPECT_EQ(outcome, (InputFailure{std::string("unknown key ") + name}));
    }
}

TEST_F(KeyPress, TypingWithoutModifierKeys) {
    // Passing false leaves out the Shift events, but the modifiers of the letter's own events
    // still say 8. Two events are sent where a full press with Shift takes four.
    auto r = rt.run(dispatch_key(page, *key_for_char('A'), false));
    EXPECT_EQ(r, std::nullopt);
    EXPECT_EQ(page.params_texts(),
              (std::vector<std::string>{
                  R"({"code":"KeyA","key":"A","modifiers":8,"text":"A","type":"keyDown","unmodifiedText":"A","windowsVirtualKeyCode":65})",
                  R"({"code":"KeyA","key":"A","modifiers":8,"type":"keyUp","windowsVirtualKeyCode":65})"}));
}

TEST_F(KeyPress, TheFirstFailedEventEndsThePress) {
    // Commands are counted from 1, and the failing one is recorded as well. Here the first is
    // Control going down and the second is the letter, which gives two entries.
    page.fail_at = 2;
    std::optional<InputFailure> outcome;
    auto sent = press("Control+a", &outcome);
    EXPECT_EQ(sent.size(), 2u);  // Control went down, the key failed, nothing more
    EXPECT_EQ(outcome, (InputFailure{"browser: Input.dispatchKeyEvent: Target closed"}));
}

}  // namespace
}  // namespace mendrel::runner
