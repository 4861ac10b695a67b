// The worker's keyboard and mouse input on a described desktop, read back
// from the desktop's input journal: chords and their strokes, clicks paced
// by the desktop's double-click time, drag steps and the hover moves.

#include <gtest/gtest.h>

#include "desktop/ui/input.hpp"
#include "platform/simulated_desktop/sim_desktop.hpp"
#include "support/worker_child.hpp"

namespace mendrel::desktop {
namespace {

namespace pd = platform::desktop;
using json::Json;

// Pairs a described desktop with the simulator built from it. The optional delays building the
// simulator until the constructor body has written the description.
struct InputDesktop {
    test::DesktopDir dir;
    std::optional<pd::SimDesktop> sim;

    // The write has to come before emplace, which takes its description from dir. With no argument
    // the description is an empty JSON object.
    explicit InputDesktop(Json doc = Json::object()) {
        dir.write(doc);
        sim.emplace(dir.description());
    }
    // The journal since the last call, without the call lines.
    std::vector<std::string> taken() {
        std::vector<std::string> out;
        for (auto& line : sim->input_journal())
            if (!line.starts_with("call ")) out.push_back(line);
        // Clearing lets table cases share one desktop: each comparison sees just the events of its
        // own case.
        sim->clear_input_journal();
        return out;
    }
};

using Lines = std::vector<std::string>;

// Builds one expected journal line. Bit 1 of the flags marks an extended key and bit 2 a release,
// so releasing Down, key(0x28, 0x50, true, true), gives "key vk 40 scan 80 flags 3".
std::string key(int vk, int scan, bool up, bool extended = false) {
    return "key vk " + std::to_string(vk) + " scan " + std::to_string(scan) + " flags " +
           std::to_string((extended ? 1 : 0) | (up ? 2 : 0));
}

// Each row lists the full journal for one chord, so a stray or missing stroke fails too. Function
// key numbers may carry leading zeros: "f01" presses 0x70, the same key as F1, and "f0011" presses
// 0x7A, which is F11.
TEST(DesktopInput, ChordsPressTheirStrokesInOrder) {
    InputDesktop d;
    const struct {
        const char* chord;
        Lines events;
    } cases[] = {
        // Modifiers in order, the key, then releases in reverse.
        {"Control+Shift+a", {key(0x11, 0x1D, false), key(0x10, 0x2A, false), key(0x41, 0x1E, false),
                             key(0x41, 0x1E, true), key(0x10, 0x2A, true), key(0x11, 0x1D, true)}},
        // Letter case does not matter with a modifier.
        {"Control+A", {key(0x11, 0x1D, false), key(0x41, 0x1E, false), key(0x41, 0x1E, true), key(0x11, 0x1D, true)}},
        // A shifted character gets Shift after the given modifiers.
        {"Control+!", {key(0x11, 0x1D, false), key(0x10, 0x2A, false), key(0x31, 0x02, false), key(0x31, 0x02, true),
                       key(0x10, 0x2A, true), key(0x11, 0x1D, true)}},
        // ...but not twice.
        {"shift+!", {key(0x10, 0x2A, false), key(0x31, 0x02, false), key(0x31, 0x02, true), key(0x10, 0x2A, true)}},
        {"enter", {key(0x0D, 0x1C, false), key(0x0D, 0x1C, true)}},
        {"Alt+Down", {key(0x12, 0x38, false), key(0x28, 0x50, false, true), key(0x28, 0x50, true, true),
                      key(0x12, 0x38, true)}},
        {"F5", {key(0x74, 0x3F, false), key(0x74, 0x3F, true)}},
        {"f01", {key(0x70, 0x3B, false), key(0x70, 0x3B, true)}},
        {"f0011", {key(0x7A, 0x57, false), key(0x7A, 0x57, true)}},
        {"F12", {key(0x7B, 0x58, false), key(0x7B, 0x58, true)}},
        {"F13", {key(0x7C, 0x64, false), key(0x7C, 0x64, true)}},
        {"F23", {key(0x86, 0x6E, false), key(0x86, 0x6E, true)}},
        {"F24", {key(0x87, 0x76, false), key(0x87, 0x76, true)}},
        // One printable character alone is typed (each typed chunk is
        // followed by its pause).
        {"A", {"key unicode down", "key unicode up", "pause 5"}},
        {"+", {"key unicode down", "key unicode up", "pause 5"}},
        {"é", {"key unicode down", "key unicode up", "pause 5"}},
    };
    for (const auto& c : cases) {
        // nullopt means the chord was sent. The press must run before taken(), which then collects
        // and empties the journal.
        EXPECT_EQ(press_keys(*d.sim, c.chord), std::nullopt) << c.chord;
        EXPECT_EQ(d.taken(), c.events) << c.chord;
    }
}

// Function keys end at F24 and start at F1, so "f25" and "f0" are unknown. "é" is typed when
// alone, as the test above shows, but is no key after a modifier.
TEST(DesktopInput, ChordsThatDoNotParse) {
    InputDesktop d;
    const struct {
        const char* chord;
        const char* failure;
    } cases[] = {
        {"Fn+a", R"(unknown modifier "Fn" in "Fn+a")"},
        {" + ", R"(unknown modifier "" in " + ")"},
        {"Control+", R"(unknown key "")"},
        {"f25", R"(unknown key "f25")"},
        {"f0", R"(unknown key "f0")"},
        {"Control+é", R"(unknown key "é")"},
        {"Control+Nothing", R"(unknown key "Nothing")"},
        {"Control+Alt+Delete", R"("Control+Alt+Delete" goes to the Windows shell, not the app)"},
        {"Alt+Tab", R"("Alt+Tab" goes to the Windows shell, not the app)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(press_keys(*d.sim, c.chord), c.failure) << c.chord;
        // parse_keys must give the same message as press_keys, though it gets no desktop.
        EXPECT_EQ(parse_keys(c.chord), c.failure) << c.chord;
    }
    // The journal is read once after all rows, so this covers every failed chord: none may send a
    // part of its strokes, such as a Control press that is never released.
    EXPECT_TRUE(d.taken().empty());
}

// The pause between two clicks is a quarter of the double-click time with an upper limit: 40 ms
// gives 10, while 2000 ms gives 125 and not 500.
TEST(DesktopInput, ClicksWaitAQuarterOfTheDoubleClickTime) {
    const struct {
        int double_click_ms;
        const char* pause;
    } cases[] = {{40, "pause 10"}, {2000, "pause 125"}};
    for (const auto& c : cases) {
        // The double-click time is part of the description, so each case needs a desktop of its
        // own.
        InputDesktop d(Json{{"input", {{"double_click_ms", c.double_click_ms}}}});
        EXPECT_EQ(click_at_point(*d.sim, 5, 6, 2, MouseButton::Right), std::nullopt);
        // Flags 8 and 16 are the right button's press and release. The cursor moves once, and no
        // pause follows the last click.
        EXPECT_EQ(d.taken(), (Lines{"cursor 5 6", "mouse 5 6 flags 8 data 0", "mouse 5 6 flags 16 data 0", c.pause,
                                    "mouse 5 6 flags 8 data 0", "mouse 5 6 flags 16 data 0"}));
    }
}

TEST(DesktopInput, DragsInTwentyTruncatedSteps) {
    InputDesktop d;
    EXPECT_EQ(drag_mouse(*d.sim, 0, 0, 10, -10), std::nullopt);
    Lines want{"cursor 0 0", "mouse 0 0 flags 2 data 0"};
    // Integer division truncates as the drag must: step 3 is 30 / 20 = 1 and -30 / 20 = -1. Step
    // 20 lands exactly on (10, -10), and the button is released after that step's pause.
    for (int i = 1; i <= 20; ++i) {
        want.push_back("cursor " + std::to_string(i * 10 / 20) + " " + std::to_string(i * -10 / 20));
        want.push_back("pause 15");
    }
    want.push_back("mouse 10 -10 flags 4 data 0");
    const Lines got = d.taken();
    EXPECT_EQ(got, want);
    // Step 1 is (0, 0): a half truncates toward zero, also below zero.
    ASSERT_GT(got.size(), 2u);
    // Index 2 is the first step, after the starting cursor move and the press. Rounding down would
    // give "cursor 0 -1" here.
    EXPECT_EQ(got[2], "cursor 0 0");
}

TEST(DesktopInput, HoverMovesOnePixelOffThenOntoThePoint) {
    // A virtual desktop that starts left of and above the primary screen.
    InputDesktop d(Json::parse(R"({"monitors": [{"x": 0, "y": 0, "width": 1920, "height": 1080},
                                               {"x": -1280, "y": -200, "width": 1280, "height": 1024}]})"));
    EXPECT_EQ(hover_at(*d.sim, 300, 400), std::nullopt);
    // These are the Win32 flags for a move, for coordinates that span the virtual desktop, and for
    // absolute coordinates.
    const int flags = 0x0001 | 0x4000 | 0x8000;
    EXPECT_EQ(d.taken(), (Lines{"mouse 299 399 flags " + std::to_string(flags) + " data 0", "pause 15",
                                "mouse 300 400 flags " + std::to_string(flags) + " data 0"}));
    EXPECT_EQ(d.sim->cursor(), (std::pair<int32_t, int32_t>{300, 400}));
    // The top left corner of the virtual desktop has no pixel up and to the left of it, yet the
    // hover must still end on the point.
    EXPECT_EQ(hover_at(*d.sim, -1280, -200), std::nullopt);
    EXPECT_EQ(d.sim->cursor(), (std::pair<int32_t, int32_t>{-1280, -200}));
}

// A turn is split into notches of 120 with the remainder last: 250 becomes 120, 120 and 10. The
// vertical turn (flag 2048) goes out before the horizontal one (4096), and -30 keeps its sign in a
// single event.
TEST(DesktopInput, WheelTurnsInNotches) {
    InputDesktop d;
    EXPECT_EQ(turn_wheel(*d.sim, 1, 2, -30, 250), std::nullopt);
    EXPECT_EQ(d.taken(), (Lines{"cursor 1 2", "mouse 1 2 flags 2048 data 120", "pause 15", "mouse 1 2 flags 2048 data 120",
                                "pause 15", "mouse 1 2 flags 2048 data 10", "pause 15", "mouse 1 2 flags 4096 data -30",
                                "pause 15"}));
}

}  // namespace
}  // namespace mendrel::desktop
