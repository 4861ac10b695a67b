// The tray's banner, tip and menu, and, in a worker child on a described
// desktop, the input watch of a run and the control lines of menu choices.

#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/apps/tray.hpp"
#include "support/worker_child.hpp"

namespace mendrel::desktop {
namespace {

using json::Json;
using test::DesktopDir;
using test::WorkerChild;

// One Tray is carried through the whole test, so each expectation depends on the notice, status
// and pause state the steps above it left behind.
TEST(Tray, BannerTipAndMenu) {
    Tray tray;
    tray.post_update("idle");
    tray.show_notice(std::nullopt);
    EXPECT_EQ(tray.text(), "Mendrel tests: idle");
    EXPECT_EQ(tray.menu(), (std::vector<std::string>{"Mendrel tests: idle", "-", "Pause tests on this desktop",
                                                      "Detach safely to console"}));

    tray.show_notice("Back at noon");
    tray.post_update("Calculator in smoke");
    // From here until end_watch the tray counts a test as running. That adds the warning sentence
    // to the text, and a pause chosen now is recorded as an interruption of the run as well as
    // switching the state.
    tray.start_watch();
    tray.choose(kMenuPause);
    EXPECT_TRUE(tray.paused());
    EXPECT_EQ(tray.text(),
              "Back at noon. A test is running: do not use the mouse or keyboard. Mendrel: Calculator in smoke (paused)");
    EXPECT_EQ(tray.menu()[2], "[x] Pause tests on this desktop");
    const auto watched = tray.end_watch();
    ASSERT_EQ(watched.size(), 1u);
    EXPECT_EQ(watched[0].what, Interrupt::paused);
    // The same menu entry works as a toggle, so a second choice lifts the pause.
    tray.choose(kMenuPause);
    EXPECT_FALSE(tray.paused());

    // The tip is cut at 127 UTF-16 units while the menu line keeps the full text: 200 letters give
    // a tip of 127 and a menu entry with all 200.
    const std::string notice(200, 'n');
    tray.show_notice(notice);
    EXPECT_EQ(tray.tip(), std::string(127, 'n'));
    EXPECT_EQ(tray.menu()[0], notice + ". Mendrel tests: Calculator in smoke");
    // The two-byte letter is a single UTF-16 unit, so 126 + 1 fills the tip and nothing of the
    // emoji is left in it.
    tray.show_notice(std::string(126, 'n') + "\xC3\xA9\xF0\x9F\x98\x80");  // é, then a pair cut in half
    EXPECT_EQ(tray.tip(), std::string(126, 'n') + "\xC3\xA9");
    // The emoji takes two units, so 125 + 2 = 127 just fits and it survives whole.
    tray.show_notice(std::string(125, 'n') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(tray.tip(), std::string(125, 'n') + "\xF0\x9F\x98\x80");
    // Here only the first half of the pair fits, at unit 127, and a lone half reads back as
    // U+FFFD, the bytes EF BF BD.
    tray.show_notice(std::string(126, 'n') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(tray.tip(), std::string(126, 'n') + "\xEF\xBF\xBD");
    tray.show_notice(std::nullopt);
    tray.post_update("idle");
}

TEST(Tray, TheWatchAndTheMenuInAWorker) {
    DesktopDir dir;
    const std::string program = dir.program("form.exe");
    Json doc;
    doc["programs"][program] = Json::parse(R"({"windows": [{"title": "Order form", "x": 10, "y": 10,
        "controls": [{"role": "text", "name": "Order", "x": 10, "y": 10, "width": 80, "height": 20},
                     {"role": "edit", "name": "Amount", "x": 10, "y": 40, "width": 80, "height": 20},
                     {"role": "button", "name": "OK", "x": 10, "y": 70, "width": 80, "height": 20}]}]})");
    dir.write(doc);
    // The process id goes into the low bits, so test processes running at the same time get
    // different session numbers; process 4242 gives 0x60001092.
    WorkerChild worker(dir, {"MENDREL_SIM_SESSION=" + std::to_string(0x60000000u | uint32_t(::getpid()))});
    Json profiles;
    profiles["Form"] = {{"app", program}, {"args", {"600"}}};
    worker.call(Json::object({{"id", 1}, {"op", "set_profiles"}, {"profiles", profiles}}).dump());
    auto opened = worker.call(R"({"id":2,"op":"open","app":"form"})");
    ASSERT_TRUE(opened.contains("ok")) << opened;

    // Two physical inputs and one lock arrive during the run. The inputs share a single
    // "human-input" entry, so the list has two entries, though the closing log line still counts
    // both inputs.
    dir.event({{"physical", {{"device", "keyboard"}, {"message", 256}, {"flags", 0}}}});
    dir.event({{"physical", true}});
    dir.event({{"session", "lock"}});
    auto closed = worker.call(R"({"id":3,"op":"close"})");
    const Json& list = closed["ok"]["interrupted"];
    ASSERT_EQ(list.size(), 2u) << closed;
    EXPECT_EQ(list[0]["what"], "human-input");
    EXPECT_EQ(list[1]["what"], "locked");
    // Equal times are allowed because both events can fall within the same millisecond.
    EXPECT_LE(list[0]["at_ms"].get<int64_t>(), list[1]["at_ms"].get<int64_t>());

    dir.event({{"session", "unlock"}});
    dir.event({{"tray", "detach"}});
    dir.event({{"tray", "stop-sharing"}});  // not offered: the worker is not paired
    dir.event({{"physical", true}});        // no run is watched
    dir.event({{"tray", "pause"}});
    EXPECT_EQ(worker.call(R"({"id":4,"op":"state"})")["ok"]["usable"], "paused");
    auto refused = worker.call(R"({"id":5,"op":"open","app":"form"})");
    EXPECT_EQ(refused["err"]["message"], "tests are paused on this desktop (its Mendrel tray icon)") << refused;
    // The worker has to finish before its error text is counted, or late lines could be missed.
    EXPECT_EQ(worker.finish(), 0);

    const std::string& err = worker.err();
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("desktop watch: physical input (keyboard message 0x100, flags 0x0) while a test runs\n"), 1u) << err;
    // The opening bracket matters: the closing summary says "physical input events" and must not
    // match. One hit shows that neither the second input nor the one after the close got a line of
    // its own.
    EXPECT_EQ(count("physical input ("), 1u) << err;
    EXPECT_EQ(count(" injected and 2 physical input events; someone used the keyboard or mouse of the runner's "
                    "session; the session was locked\n"),
              1u)
        << err;
    EXPECT_EQ(count("mendrel-agent: desktop locked\n"), 1u) << err;
    EXPECT_EQ(count("mendrel-agent: desktop active\n"), 2u) << err;  // at the start and after the unlock
    EXPECT_EQ(count("mendrel-agent: desktop paused\n"), 1u) << err;
    EXPECT_EQ(count("mendrel-agent: detach safely to console\n"), 1u) << err;
    EXPECT_EQ(count("mendrel-agent: stop sharing this desktop"), 0u) << err;
}

}  // namespace
}  // namespace mendrel::desktop
