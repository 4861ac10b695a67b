// The surface on the desktop, against the scripted desktop run: locating
// elements and image templates, the waits and their texts, presses, and the
// table, snapshot and location reads.

#include <chrono>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/png_fixtures.hpp"
#include "runner/support/scripted_desktop.hpp"
#include "runner/surfaces/common/surface.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// A PNG of w x h whose pixel (x, y) is coloured (x + dx, y + dy, 0): every
// part of it is found in exactly one place of a larger one.
std::string gradient_png(uint32_t w, uint32_t h, uint32_t dx = 0, uint32_t dy = 0) {
    // Each channel is cut to 8 bits, so a part stays unique only while x + dx and y + dy are below
    // 256. The largest sum used here is 100 + 59 = 159.
    test::Bytes rgb;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) rgb.insert(rgb.end(), {uint8_t(x + dx), uint8_t(y + dy), 0});
    test::LibpngOptions o;
    o.color_type = PNG_COLOR_TYPE_RGB;
    auto png = test::libpng_encode(w, h, rgb, o);
    return std::string(png.begin(), png.end());
}

// The stated width and height stay 1 x 1 whatever the picture's real size. The tests still expect
// a match at (20, 10), so the result must not rest on these two fields. The bytes need not be a
// PNG either, which lets a test send a broken screenshot.
Json image_answer(const std::string& png) {
    return Json{{"data", encode_base64(png)}, {"media_type", "image/png"}, {"width", 1}, {"height", 1}};
}

// Tests vary only the id, to tell which answer came back, and the visibility, which decides when a
// wait ends.
Json element(uint32_t id, bool visible) {
    return Json{{"id", id},       {"role", "button"},  {"name", "OK"},
                {"visible", visible}, {"enabled", true}, {"bounds", Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}},
                {"window", "Calc"}};
}

Json window(const std::string& title) {
    return Json{{"title", title},
                {"process_id", 1},
                {"process", "calc.exe"},
                {"bounds", Json{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}};
}

// The role and name here come back as the query of the find and read_table requests checked below.
const Selector kOk{sel::Role{"button", "OK"}};
// The expected messages leave out this threshold of 0.9, while a selector with 0.5 has its
// threshold printed.
const Selector kLogo{sel::Image{"logo.png", 0.9}};

class DesktopSurface : public ::testing::Test {
protected:
    DesktopSurface() {
        // The shift (20, 10) gives the template's top left pixel the colour (20, 10, 0), which an
        // unshifted gradient has at x = 20, y = 10. That is where the tests expect the 8 x 6
        // match.
        files["logo.png"] = {documents::FileContent::Kind::Base64, encode_base64(gradient_png(8, 6, 20, 10))};
    }
    template <class T>
    T run(boost::asio::awaitable<T> op) {
        // Waits pause between searches, so the clock has to move while the operation runs. The
        // times checked below (150, 300, 400 and 1050 ms) are all multiples of this 50 ms step.
        return test::run_stepping_clock(rt.executor(), std::move(op), 50ms);
    }
    // The deadline is taken from the clock at the call, so a negative timeout gives one that has
    // already passed.
    StepResult<std::optional<Located>> wait(const Selector& s, WaitMode mode, Clock::duration timeout) {
        return run(surface.wait_for(Clock::now() + timeout, s, files, mode));
    }

    // Members are built in this order and destroyed in reverse: the clock is frozen before the
    // rest exists, and desktop must come before surface, whose initializer uses it.
    test::FrozenClock frozen;
    test::Runtime rt;
    std::shared_ptr<test::ScriptedDesktop> desktop = std::make_shared<test::ScriptedDesktop>();
    Surface surface{Surface::Desktop{desktop}};
    TestFiles files;
};

TEST_F(DesktopSurface, LocatesElementsAndRefusesBrowserSelectors) {
    // Answers are used up in the order they are queued, one for each request: a match, no match,
    // and an element whose id has the wrong type.
    desktop->answer(element(7, true));
    desktop->answer(Json(nullptr));
    desktop->answer(Json{{"id", "seven"}});
    auto found = rt.run(surface.locate(kOk, files));
    ASSERT_TRUE(found.ok() && found.value() && found.value()->desktop());
    EXPECT_EQ(found.value()->desktop()->element.id, 7u);
    EXPECT_FALSE(rt.run(surface.locate(kOk, files)).value());
    // rfind with position 0 tests for a prefix, which leaves the parser's own wording after it
    // open.
    EXPECT_EQ(rt.run(surface.locate(kOk, files)).error().message.rfind("desktop: unexpected answer: ", 0), 0u);
    EXPECT_EQ(desktop->sent_json()[0], (Json{{"op", "find"}, {"query", Json{{"name", "OK"}, {"role", "button"}}}}));

    const Selector css{sel::Css{"#a"}};
    const std::string refusal = R"({ css: "#a" } is a browser selector; desktop tests select by { role, name }, )"
                                R"({ text }, { automationId } or { ocr })";
    EXPECT_EQ(rt.run(surface.locate(css, files)).error(), StepError::error(refusal));
    EXPECT_EQ(wait(css, WaitMode::Visible, 1s).error(), StepError::error(refusal));
    // Still the three searches from above: neither locate nor the wait sent a request for the css
    // selector.
    EXPECT_EQ(desktop->sent().size(), 3u);
}

TEST_F(DesktopSurface, MatchesImageTemplatesOnTheWorkersScreenshot) {
    desktop->answer(image_answer(gradient_png(60, 50)));
    auto found = rt.run(surface.locate(kLogo, files));
    ASSERT_TRUE(found.ok()) << found.error().message;
    ASSERT_TRUE(found.value() && found.value()->image());
    const ImageMatch& m = *found.value()->image();
    EXPECT_EQ(m.template_name, "logo.png");
    // The position is in screenshot pixels and the size is that of the template.
    EXPECT_EQ(std::vector<uint32_t>({m.x, m.y, m.width, m.height}), std::vector<uint32_t>({20, 10, 8, 6}));
    EXPECT_EQ(m.score, 1.0);
    EXPECT_EQ(m.scale, 1.0);
    // The quality is sent as an explicit null, not left out of the request.
    EXPECT_EQ(desktop->sent_json()[0], (Json{{"op", "screenshot"}, {"jpeg_quality", nullptr}}));

    // A template larger than the screenshot locates nothing.
    desktop->answer(image_answer(gradient_png(6, 6)));
    // The shot is as high as the template but two pixels narrower (6 against 8). This is an empty
    // result, not an error.
    EXPECT_FALSE(rt.run(surface.locate(kLogo, files)).value());

    // Template faults come before any screenshot.
    files["text.png"] = {documents::FileContent::Kind::Text, "not a png"};
    // Seven characters without padding are one short of a multiple of four, hence the "at 7" in
    // the message below.
    files["bad.png"] = {documents::FileContent::Kind::Base64, "aGVsbG8"};
    const std::pair<const char*, const char*> faults[] = {
        {"missing.png", "missing.png is not one of the test's files"},
        {"bad.png", "bad.png: base64 does not decode: invalid padding length at 7"},
    };
    for (const auto& [name, message] : faults)
        EXPECT_EQ(rt.run(surface.locate(Selector{sel::Image{name, 0.9}}, files)).error(), StepError::error(message));
    // A text file is accepted as a template source and fails only when its content is read as a
    // PNG, so the message starts with the file's name.
    auto not_png = rt.run(surface.locate(Selector{sel::Image{"text.png", 0.9}}, files));
    ASSERT_FALSE(not_png.ok());
    EXPECT_EQ(not_png.error().kind, StepError::Kind::Error);
    EXPECT_EQ(not_png.error().message.rfind("text.png: ", 0), 0u) << not_png.error().message;
    // The two screenshots are those of the match and of the small shot; none of the template
    // faults added one.
    EXPECT_EQ(desktop->sent().size(), 2u);

    // Screenshot faults.
    desktop->answer(image_answer("no picture"));
    // A picture that cannot be decoded is reported under "screenshot: ", which tells it apart from
    // a faulty template, reported under its file name.
    auto bad_shot = rt.run(surface.locate(kLogo, files));
    EXPECT_EQ(bad_shot.error().message.rfind("screenshot: ", 0), 0u) << bad_shot.error().message;
    desktop->answer(desktop::CallError::failed(desktop::Failure::fail("the session is locked")));
    // A failure told by the worker keeps its text and its kind: fail stays fail here, and error
    // stays error in the wait and snapshot tests.
    EXPECT_EQ(rt.run(surface.locate(kLogo, files)).error(), StepError::fail("the session is locked"));
}

TEST_F(DesktopSurface, DesktopWaitsByMode) {
    // Hidden: an element that exists but is not visible answers at once.
    desktop->answer(element(3, false));
    auto hidden = wait(kOk, WaitMode::Hidden, 5s);
    ASSERT_TRUE(hidden.ok() && hidden.value());
    // The wait hands back the invisible element it found, so a caller can tell "hidden" from
    // "gone", which gives an empty value.
    EXPECT_EQ(hidden.value()->desktop()->element.id, 3u);
    // Hidden with no match: nothing, after one search.
    desktop->answer(Json(nullptr));
    auto gone = wait(kOk, WaitMode::Hidden, 5s);
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone.value());
    // Present takes an invisible element; Visible waits for the visible one,
    // searching every 150 ms.
    desktop->answer(element(4, false));
    EXPECT_TRUE(wait(kOk, WaitMode::Present, 5s).ok());
    const auto before = desktop->sent().size();
    const auto start = Clock::now();
    desktop->answer(element(5, false));
    desktop->answer(Json(nullptr));
    desktop->answer(element(5, true));
    auto shown = wait(kOk, WaitMode::Visible, 5s);
    ASSERT_TRUE(shown.ok() && shown.value());
    // Searches run at 0, 150 and 300 ms. The invisible element and the missing one both keep the
    // wait going, and the third answer ends it.
    EXPECT_EQ(Clock::now() - start, 300ms);
    EXPECT_EQ(desktop->sent().size(), before + 3);
}

TEST_F(DesktopSurface, DesktopWaitTimesOutWithItsTimeoutAsGiven) {
    // More answers than the eight searches need, so the deadline ends the wait and not the end of
    // the script.
    for (int i = 0; i < 20; ++i) desktop->answer(Json(nullptr));
    const auto start = Clock::now();
    // The deadline is compared after each search; the pause stays 150 ms.
    // The failure tells the timeout given, not the 1.05 s the last search
    // took it to.
    auto r = wait(kOk, WaitMode::Present, 1000ms);
    EXPECT_EQ(r.error(), StepError::fail(R"({ role: "button", name: "OK" } did not become present within 1s)"));
    // Searches run at 0, 150, ... 900 and 1050 ms. At 900 the deadline has not been reached, so
    // one more full pause follows, which makes eight searches.
    EXPECT_EQ(Clock::now() - start, 1050ms);
    EXPECT_EQ(desktop->sent().size(), 8u);
    // A deadline already past still searches once.
    desktop->answer(element(1, false));
    // The negative timeout is told as 0s.
    EXPECT_EQ(wait(kOk, WaitMode::Visible, -1s).error(),
              StepError::fail(R"({ role: "button", name: "OK" } did not become visible within 0s)"));
    EXPECT_EQ(desktop->sent().size(), 9u);
    // A failed search ends the wait with its error.
    desktop->answer(desktop::CallError::failed(desktop::Failure::error("unknown element; find it again")));
    EXPECT_EQ(wait(kOk, WaitMode::Visible, 5s).error(), StepError::error("unknown element; find it again"));
}

TEST_F(DesktopSurface, WaitsStopOnceTheRunMayNotGoOn) {
    // Element and image waits pause differently near the deadline, so both are checked for
    // stopping.
    for (const Selector* s : {&kOk, &kLogo}) {
        // The phase deadline passed, or the run failed (cancelled): no
        // request at all.
        auto failed = RunControl::make(1h);
        // This control has an hour left, so only the failure can stop the run; the other one in
        // the list has only its time against it.
        failed->fail("cancelled");
        for (const auto& control : {RunControl::make(-1s), failed}) {
            auto ended = std::make_shared<test::ScriptedDesktop>("Calc", control);
            Surface on_ended{Surface::Desktop{ended}};
            // The step itself still has 5 s, so the result is aborted and not a timeout message.
            EXPECT_EQ(run(on_ended.wait_for(Clock::now() + 5s, *s, files, WaitMode::Visible)).error(),
                      StepError::aborted());
            EXPECT_TRUE(ended->sent().empty());
        }
        // A run cancelled while the wait goes on: it stops before its next
        // screenshot or search.
        auto control = RunControl::make(1h);
        auto cancelled = std::make_shared<test::ScriptedDesktop>("Calc", control);
        Surface on_cancelled{Surface::Desktop{cancelled}};
        // Neither answer completes a Visible wait: null is no element, and the 6 x 6 shot is too
        // small for the template. Without the cancel the wait would go on.
        cancelled->answer(s == &kOk ? Json(nullptr) : image_answer(gradient_png(6, 6)));
        // The run is cancelled from inside the first request, after the wait's first check has let
        // it through.
        cancelled->link->on_call = [control](const desktop::Op&) { control->fail("cancelled"); };
        EXPECT_EQ(run(on_cancelled.wait_for(Clock::now() + 5s, *s, files, WaitMode::Visible)).error(),
                  StepError::aborted());
        EXPECT_EQ(cancelled->sent().size(), 1u);
    }
}

TEST_F(DesktopSurface, ImageWaitsCompleteOnAnyMatchOrWhenItIsGone) {
    const std::string screen = gradient_png(60, 50);
    // Red starts at 100 here and ends at 27 in the template, so no place in this picture comes
    // near a match.
    const std::string blank = gradient_png(60, 50, 100, 100);
    desktop->answer(image_answer(blank));
    desktop->answer(image_answer(screen));
    auto shown = wait(kLogo, WaitMode::Present, 5s);
    ASSERT_TRUE(shown.ok() && shown.value() && shown.value()->image());
    EXPECT_EQ(shown.value()->image()->x, 20u);
    desktop->answer(image_answer(screen));
    desktop->answer(image_answer(blank));
    const auto start = Clock::now();
    auto hidden = wait(kLogo, WaitMode::Hidden, 5s);
    ASSERT_TRUE(hidden.ok());
    // An image has no invisible state: Hidden ends when the template is no longer found, and the
    // value is then empty.
    EXPECT_FALSE(hidden.value());
    EXPECT_EQ(Clock::now() - start, 150ms);
    // Timeout: the pause is cut to the time left.
    for (int i = 0; i < 10; ++i) desktop->answer(image_answer(blank));
    const auto t0 = Clock::now();
    EXPECT_EQ(wait(kLogo, WaitMode::Visible, 400ms).error(),
              StepError::fail(R"({ image: "logo.png" } did not become visible within 0.4s)"));
    // Shots are taken at 0, 150 and 300 ms, then the pause is cut to 100 ms. An element wait would
    // have run on to 450 ms.
    EXPECT_EQ(Clock::now() - t0, 400ms);
}

TEST_F(DesktopSurface, PressesGoToTheWorker) {
    desktop->answer(Json{{"method", "physical"}});
    desktop->answer(Json{{"method", "physical"}});
    desktop->answer(desktop::CallError::worker("the worker has stopped"));
    // An empty optional means the press succeeded. The left button goes out as click_at without a
    // button field, the others as click_at_button with their name.
    EXPECT_EQ(rt.run(surface.press_button(10.5, 20, 2, MouseButton::left)), std::nullopt);
    EXPECT_EQ(rt.run(surface.press_button(1, 2, 1, MouseButton::middle)), std::nullopt);
    EXPECT_EQ(rt.run(surface.press_button(1, 2, 1, MouseButton::right)), StepError::error("desktop: the worker has stopped"));
    auto sent = desktop->sent_json();
    EXPECT_EQ(sent[0], (Json{{"op", "click_at"}, {"x", 10.5}, {"y", 20.0}, {"count", 2}}));
    EXPECT_EQ(sent[1], (Json{{"op", "click_at_button"}, {"x", 1.0}, {"y", 2.0}, {"count", 1}, {"button", "middle"}}));
    EXPECT_EQ(sent[2]["button"], "right");
    // A busy worker is refused before sending, with this text unchanged, so the count below stays
    // at three.
    desktop->busy = "desktop: the worker still works on find (for 12s)";
    EXPECT_EQ(rt.run(surface.press_button(1, 2, 1, MouseButton::left)),
              StepError::error("desktop: the worker still works on find (for 12s)"));
    EXPECT_EQ(desktop->sent().size(), 3u);
}

TEST_F(DesktopSurface, ReadsTables) {
    const auto deadline = Clock::now() + 1s;
    // A table may come as an object with headers and rows, or as a two element array holding the
    // headers first and the rows second.
    desktop->answer(Json{{"headers", {"Name", "Qty"}}, {"rows", Json::array({Json::array({"a", "1"})})}});
    desktop->answer(Json::array({Json::array({"H"}), Json::array()}));
    auto object_form = rt.run(surface.read_table(kOk, deadline));
    ASSERT_TRUE(object_form.ok()) << object_form.error().message;
    EXPECT_EQ(object_form.value().table, (desktop::TableData{{"Name", "Qty"}, {{"a", "1"}}}));
    EXPECT_FALSE(object_form.value().frame_label);
    EXPECT_EQ(rt.run(surface.read_table(kOk, deadline)).value().table, (desktop::TableData{{"H"}, {}}));
    EXPECT_EQ(desktop->sent_json()[0], (Json{{"op", "read_table"}, {"query", Json{{"name", "OK"}, {"role", "button"}}}}));

    // In turn: a missing field, a cell that is not a string, no table at all, and an array form
    // with one element instead of two.
    const std::pair<Json, const char*> unreadable[] = {
        {Json{{"headers", {"H"}}}, "desktop: unexpected answer: missing field `rows`"},
        {Json{{"headers", {"H"}}, {"rows", Json::array({Json::array({1})})}},
         "desktop: unexpected answer: invalid type: integer `1`, expected a string"},
        {Json(nullptr), "desktop: unexpected answer: invalid type: null, expected struct TableData"},
        {Json::array({Json::array()}), "desktop: unexpected answer: invalid length 1, expected struct TableData with 2 elements"},
    };
    for (const auto& [answer, message] : unreadable) {
        desktop->answer(answer);
        EXPECT_EQ(rt.run(surface.read_table(kOk, deadline)).error(), StepError::error(message)) << answer.dump();
    }
    desktop->answer(desktop::CallError::failed(desktop::Failure::fail("no such table")));
    EXPECT_EQ(rt.run(surface.read_table(kOk, deadline)).error(), StepError::fail("no such table"));

    // Refused before any request: image templates, browser selectors, and a
    // busy worker.
    const auto sent = desktop->sent().size();
    EXPECT_EQ(rt.run(surface.read_table(Selector{sel::Image{"t.png", 0.5}}, deadline)).error(),
              StepError::error(R"({ image: "t.png", threshold: 0.5 } is an image template selector and cannot be read as a table)"));
    EXPECT_EQ(rt.run(surface.read_table(Selector{sel::XPath{"//t"}}, deadline)).error().message,
              R"({ xpath: "//t" } is a browser selector; desktop tests select by { role, name }, { text }, { automationId } or { ocr })");
    desktop->busy = "desktop: the worker still works on snapshot (for 40s)";
    EXPECT_EQ(rt.run(surface.read_table(kOk, deadline)).error(),
              StepError::error("desktop: the worker still works on snapshot (for 40s)"));
    EXPECT_EQ(desktop->sent().size(), sent);
}

TEST_F(DesktopSurface, SnapshotAndLocation) {
    const Json tree{{"role", "application"}, {"name", "Calculator"}, {"children", Json::array({Json{{"role", "window"}}})}};
    desktop->answer(tree);
    EXPECT_EQ(rt.run(surface.snapshot()).value(), tree);
    desktop->answer(desktop::CallError::failed(desktop::Failure::error("tree too deep")));
    EXPECT_EQ(rt.run(surface.snapshot()).error(), StepError::error("tree too deep"));

    desktop->answer(Json::array({window("Calculator - 1"), window("Other")}));
    // The title is that of the first window listed. The app name does not come from the answer, as
    // it is the same when the list is empty.
    EXPECT_EQ(rt.run(surface.pages()), (Json{{"app", "Calculator"}, {"title", "Calculator - 1"}}));
    desktop->answer(Json::array());
    EXPECT_EQ(rt.run(surface.pages()), (Json{{"app", "Calculator"}, {"title", ""}}));
    desktop->answer(desktop::CallError::worker("the worker has stopped"));
    // The location read reports no error: a stopped worker or an answer that is not a list gives
    // an empty title, just like no windows.
    EXPECT_EQ(rt.run(surface.pages()), (Json{{"app", "Calculator"}, {"title", ""}}));
    desktop->answer(Json{{"title", "not a list"}});
    EXPECT_EQ(rt.run(surface.pages()), (Json{{"app", "Calculator"}, {"title", ""}}));
    // Index 2 is the first windows request, after the two snapshots.
    EXPECT_EQ(desktop->sent_json()[2], (Json{{"op", "windows"}}));
}

}  // namespace
}  // namespace mendrel::runner
