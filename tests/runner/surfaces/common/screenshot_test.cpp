// Page, element and live-view pictures against the real browser, and the
// desktop worker's pictures through a fake worker.

#include <turbojpeg.h>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "runner/support/scripted_desktop.hpp"
#include "runner/support/png_fixtures.hpp"
#include "runner/support/served_page.hpp"
#include "runner/surfaces/common/screenshot.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

struct Rgba {
    uint8_t r, g, b;
};
// Rows run from the top with four bytes a pixel, and alpha is dropped. The row offset is computed
// as size_t so that it cannot wrap at 32 bits. At 800 wide, (400, 300) starts at byte (300 * 800 +
// 400) * 4 = 961600. Nothing checks the range: x and y must lie inside the picture.
Rgba pixel(const RgbaImage& img, uint32_t x, uint32_t y) {
    const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
    return {p[0], p[1], p[2]};
}
// Allows a difference of up to 7 in a channel, so expected colours that must be told apart need 8
// or more between them in at least one channel.
bool is(Rgba p, uint8_t r, uint8_t g, uint8_t b) {
    auto near = [](int a, int b) { return std::abs(a - b) < 8; };
    return near(p.r, r) && near(p.g, g) && near(p.b, b);
}
// Reads the header alone, without decoding pixels. EXPECT is used because ASSERT cannot return
// from a function with a result; on a bad header the sizes stay 0 unless the library set them, and
// the handle is still destroyed.
std::pair<int, int> jpeg_size(const std::string& jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, cs = 0;
    EXPECT_EQ(tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &ht, &sub, &cs), 0);
    tjDestroy(h);
    return {w, ht};
}

class Screenshots : public test::ServedPage {};

TEST_F(Screenshots, ViewportAsPngOrJpeg) {
    load("<html><body style='margin:0;background:rgb(0,0,255)'></body></html>");
    // No quality asks for a PNG; a number, as below, asks for a JPEG of that quality.
    auto png = rt.run(capture_page_screenshot(surface(), std::nullopt));
    ASSERT_TRUE(png.ok()) << png.error().message;
    auto img = decode_png(std::string_view(png.value()));
    EXPECT_EQ(img.width, 800u);
    EXPECT_EQ(img.height, 600u);
    EXPECT_TRUE(is(pixel(img, 400, 300), 0, 0, 255));
    auto jpeg = rt.run(capture_page_screenshot(surface(), 70));
    ASSERT_TRUE(jpeg.ok());
    // FF D8 is the marker that opens a JPEG stream.
    EXPECT_TRUE(jpeg.value().starts_with("\xFF\xD8"));
    EXPECT_EQ(jpeg_size(jpeg.value()), std::make_pair(800, 600));
    // Whole surface as pixels.
    auto whole = rt.run(capture_element_screenshot(surface(), nullptr));
    ASSERT_TRUE(whole.ok());
    // Compares the size and the exact pixels of two separate captures, which works because the
    // page stands still between them.
    EXPECT_EQ(whole.value(), img);
}

TEST_F(Screenshots, ElementOnAScrolledPageIsCapturedWhereItIs) {
    // Scrolled to 400, the 600 pixel viewport shows rows 400 to 1000 of the document. The red box
    // starts at 1500, so it is out of view when its picture is asked for. The tall one runs from
    // 1500 + 100 + 900 = 2500 to 3200, more than one viewport high.
    load(R"HTML(<html><body style="margin:0;background:white">
        <div style="height:1500px"></div>
        <div id="red" style="margin-left:100px;width:200px;height:100px;background:rgb(255,0,0)"></div>
        <div style="height:900px"></div>
        <div id="tall" style="width:300px;height:700px;background:rgb(0,255,0)"></div>
        <div style="height:300px;background:rgb(0,0,255)"></div>
        <script>window.scrollTo(0, 400)</script></body></html>)HTML");
    auto red_el = located("#red");
    auto red = rt.run(capture_element_screenshot(surface(), &red_el));
    ASSERT_TRUE(red.ok()) << red.error().message;
    EXPECT_EQ(red.value().width, 200u);
    EXPECT_EQ(red.value().height, 100u);
    // The four corners and the middle: a clip off by a single pixel would bring the white page in
    // at a corner.
    for (auto [x, y] : {std::pair{0u, 0u}, {199u, 0u}, {0u, 99u}, {199u, 99u}, {100u, 50u}})
        EXPECT_TRUE(is(pixel(red.value(), x, y), 255, 0, 0)) << x << "," << y;

    // Taller than the viewport: its top stays above the viewport after
    // scrolling, so the clip starts at the viewport's top (not above it, where
    // the page is white) and keeps the element's height.
    auto tall_el = located("#tall");
    auto tall = rt.run(capture_element_screenshot(surface(), &tall_el));
    ASSERT_TRUE(tall.ok()) << tall.error().message;
    // Read after the capture, so it tells where the capture left the element. Were the top not
    // negative, the case described above would not have arisen and the checks below would prove
    // nothing about it.
    const double top = eval(*page, "document.getElementById('tall').getBoundingClientRect().top").get<double>();
    ASSERT_LT(top, 0);
    EXPECT_EQ(tall.value().width, 300u);
    EXPECT_EQ(tall.value().height, 700u);
    // The clip begins -top pixels down the element and is still 700 rows high, so its last rows
    // show what lies below the element. Checking stops at row 590, which is inside the element
    // while top is above -110.
    for (uint32_t y : {0u, 1u, 40u, 300u, 590u}) EXPECT_TRUE(is(pixel(tall.value(), 10, y), 0, 255, 0)) << y;
}

TEST_F(Screenshots, AnElementInAChildFrameOfAScrolledPage) {
    // The frame starts at document row 1200, so at row 200 of the scrolled viewport, and the box
    // sits at (20, 30) inside it. That puts the box at (70, 230) in the viewport; leaving out the
    // frame's offset or the scroll would cut white page instead.
    load(R"HTML(<html><body style="margin:0;background:white">
        <div style="height:1200px"></div>
        <iframe name="inner" style="border:0;margin-left:50px;width:400px;height:300px"
          srcdoc="<body style='margin:0;background:white'><div id='box' style='margin:30px 0 0 20px;width:100px;height:60px;background:rgb(255,0,0)'></div></body>"></iframe>
        <div style="height:1200px"></div>
        <script>window.scrollTo(0, 1000)</script></body></html>)HTML");
    // The frame's document loads on its own schedule, so the page is polled for the box, up to 200
    // times 25ms, or 5 seconds of waiting.
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
        ready = eval(*page, "!!(frames[0] && frames[0].document.getElementById('box'))") == true;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(ready);
    sel::Narrowed narrowed;
    narrowed.frame = "inner";
    narrowed.inner = Boxed<Selector>(Selector{sel::Css{"#box"}});
    auto found = rt.run(locate_element(*page, Selector{narrowed}));
    ASSERT_TRUE(found.ok()) << found.error().message;
    // The label shows that the match came from the child frame; without it the picture below would
    // not test the frame's offset.
    ASSERT_TRUE(found.value() && found.value()->frame_label);
    Located el{Located::Page{*found.value()}};
    auto shot = rt.run(capture_element_screenshot(surface(), &el));
    ASSERT_TRUE(shot.ok()) << shot.error().message;
    EXPECT_EQ(shot.value().width, 100u);
    EXPECT_EQ(shot.value().height, 60u);
    for (auto [x, y] : {std::pair{0u, 0u}, {99u, 0u}, {0u, 59u}, {99u, 59u}})
        EXPECT_TRUE(is(pixel(shot.value(), x, y), 255, 0, 0)) << x << "," << y;
}

TEST_F(Screenshots, ElementsWithoutABoxAndImageMatches) {
    // Three ways to have nothing to picture: an element that is not rendered, an inline one
    // without content, and one that leaves the document after it was located.
    load(R"HTML(<html><body style="margin:0"><p id="none" style="display:none">x</p><span id="empty"></span>
        <p id="gone">x</p></body></html>)HTML");
    auto none = located("#none");
    EXPECT_EQ(rt.run(capture_element_screenshot(surface(), &none)).error(),
              StepError::fail("element has zero bounding box"));
    auto empty = located("#empty");
    EXPECT_EQ(rt.run(capture_element_screenshot(surface(), &empty)).error(),
              StepError::fail("element has zero bounding box"));
    auto gone = located("#gone");
    // Removed after it was located, so the handle still names a node but the node has no box to
    // ask for, which gives a message of its own. The trailing 1 gives the expression a value, as
    // remove() returns undefined.
    eval(*page, "document.getElementById('gone').remove(), 1");
    EXPECT_EQ(rt.run(capture_element_screenshot(surface(), &gone)).error(),
              StepError::fail("element has no visible bounding box"));

    // An image match carries its own rectangle (x 10, y 20, 30 wide, 40 high), so it is cut from
    // the viewport's picture without asking for an element's box.
    Located inside{ImageMatch{"t.png", 1, 10, 20, 30, 40}};
    auto cut = rt.run(capture_element_screenshot(surface(), &inside));
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(cut.value().width, 30u);
    EXPECT_EQ(cut.value().height, 40u);
    // Columns 790 to 820 run past the 800 wide picture, so the cut is narrowed to the 10 columns
    // that exist.
    Located past_edge{ImageMatch{"t.png", 1, 790, 0, 30, 10}};
    EXPECT_EQ(rt.run(capture_element_screenshot(surface(), &past_edge)).value().width, 10u);
    // Column 800 is the first one past the edge. Nothing of the region is left, and that is a
    // failure rather than an empty picture.
    Located outside{ImageMatch{"t.png", 1, 800, 0, 10, 10}};
    EXPECT_EQ(rt.run(capture_element_screenshot(surface(), &outside)).error(),
              StepError::fail("crop region (800, 0, 10x10) is outside 800x600 image"));
    Located desktop_el{Located::Desktop{desktop::Element{}}};
    EXPECT_EQ(rt.run(capture_element_screenshot(surface(), &desktop_el)).error(),
              StepError::error("element of another target"));
}

// The fourth argument is the widest frame wanted. A page of exactly that width keeps its size; at
// a limit of 400, 800x600 becomes 400x300, with its proportions kept.
TEST_F(Screenshots, LiveFramesAreScaledOnlyWhenWide) {
    load("<html><body style='background:rgb(200,0,0)'></body></html>");
    boost::asio::thread_pool blocking(1);
    auto narrow = rt.run(capture_live_frame(page, 800, 1.0, 800, 60, blocking));
    ASSERT_TRUE(narrow.ok()) << narrow.error().message;
    EXPECT_EQ(jpeg_size(narrow.value()), std::make_pair(800, 600));
    auto wide = rt.run(capture_live_frame(page, 800, 1.0, 400, 60, blocking));
    ASSERT_TRUE(wide.ok()) << wide.error().message;
    EXPECT_EQ(jpeg_size(wide.value()), std::make_pair(400, 300));
    EXPECT_EQ(rt.run(capture_live_frame(nullptr, 800, 1.0, 400, 60, blocking)).error(),
              StepError::error("no page is open"));
    // From here on the page counts as closed, so this step has to come after the captures that
    // need it open. A closed page gets the same error as a null one.
    page->state->on_closed();
    EXPECT_EQ(rt.run(capture_live_frame(page, 800, 1.0, 400, 60, blocking)).error(),
              StepError::error("no page is open"));
    blocking.join();
}

// A PNG of w x h with the pixel at (x, y) coloured (x, y, 0).
std::string gradient_png(uint32_t w, uint32_t h) {
    // Pixels go in row by row from the top, three bytes each, to match the RGB colour type set
    // below. A colour names its own position, so the first pixel of a crop tells where the crop
    // began. Sizes must stay within 256, where the byte values would start over.
    test::Bytes rgb;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) rgb.insert(rgb.end(), {uint8_t(x), uint8_t(y), 0});
    test::LibpngOptions o;
    o.color_type = PNG_COLOR_TYPE_RGB;
    auto png = test::libpng_encode(w, h, rgb, o);
    return std::string(png.begin(), png.end());
}

// The worker's reply to a picture request. Width and height say 1 whatever the bytes hold, yet the
// crops below go by the decoded picture's size, as the "60x50 image" message shows.
Json image_answer(const std::string& bytes) {
    return Json{{"data", encode_base64(bytes)}, {"media_type", "image/png"}, {"width", 1}, {"height", 1}};
}
// One entry of the worker's window list. Title and top-left corner vary, since a crop is placed by
// these; the size is the same for the windows made here.
Json window(const std::string& title, int x, int y) {
    return Json{{"title", title},
                {"process_id", 1},
                {"process", "app.exe"},
                {"bounds", Json{{"x", x}, {"y", y}, {"width", 100}, {"height", 100}}}};
}

TEST(DesktopScreenshots, PicturesComeFromTheWorker) {
    test::Runtime rt;
    auto worker = std::make_shared<test::ScriptedDesktop>();
    Surface surface{Surface::Desktop{worker}};
    // Answers are handed out in the order they were queued, so the first capture gets the first
    // one. A page picture is passed on without being decoded, which is why plain words can stand
    // for image bytes.
    worker->answer(image_answer("jpeg bytes"));
    worker->answer(image_answer("png bytes"));
    EXPECT_EQ(rt.run(capture_page_screenshot(surface, 250)).value(), "jpeg bytes");
    EXPECT_EQ(rt.run(capture_page_screenshot(surface, std::nullopt)).value(), "png bytes");
    auto sent = worker->sent();
    // The quality of 250 asked for above reaches the worker as 100.
    EXPECT_EQ(sent[0], desktop::Op(desktop::Op::Screenshot{100}));
    EXPECT_EQ(sent[1], desktop::Op(desktop::Op::Screenshot{std::nullopt}));

    Json bad = image_answer("x");
    // The star sits at index 12 and is outside the base64 alphabet. The text is 16 characters
    // long, a multiple of four, so the symbol is what gets reported and not the length.
    bad["data"] = "AAAAAAAAAAAA*AAA";
    worker->answer(bad);
    EXPECT_EQ(rt.run(capture_page_screenshot(surface, std::nullopt)).error(),
              StepError::error("screenshot: invalid symbol at 12"));
    worker->answer(test::worker_fail("the session is locked"));
    EXPECT_EQ(rt.run(capture_page_screenshot(surface, std::nullopt)).error(), StepError::fail("the session is locked"));
    worker->answer(image_answer(""));
    // A picture wanted as pixels must be decoded, unlike the page pictures above, so data without
    // a picture fails here. The rest of the message is the decoder's wording and is not pinned.
    auto empty = rt.run(capture_element_screenshot(surface, nullptr));
    ASSERT_FALSE(empty.ok());
    EXPECT_TRUE(empty.error().message.starts_with("screenshot: ")) << empty.error().message;

    // No answer is queued for this one: the mismatch is reported without needing a reply from the
    // worker.
    Located page_el{Located::Page{ElementHandle{}}};
    EXPECT_EQ(rt.run(capture_element_screenshot(surface, &page_el)).error(),
              StepError::error("element of another target"));
}

TEST(DesktopScreenshots, AStuckWorkerIsNotAskedForPictures) {
    test::Runtime rt;
    auto desktop = std::make_shared<test::ScriptedDesktop>();
    Surface surface{Surface::Desktop{desktop}};
    desktop->busy = "desktop: the worker still works on find (for 12s)";
    const StepError refused = StepError::error("desktop: the worker still works on find (for 12s)");
    EXPECT_EQ(rt.run(capture_page_screenshot(surface, std::nullopt)).error(), refused);
    EXPECT_EQ(rt.run(capture_element_screenshot(surface, nullptr)).error(), refused);
    desktop::Element el;
    Located located{Located::Desktop{el}};
    EXPECT_EQ(rt.run(capture_element_screenshot(surface, &located)).error(), refused);
    EXPECT_TRUE(desktop->sent().empty());
    // One check for each of the three captures: a capture that finds the worker busy gives up at
    // once, sends nothing and does not ask again.
    EXPECT_EQ(desktop->busy_checks, 3);
}

TEST(DesktopScreenshots, ElementsAreCroppedRelativeToTheirWindow) {
    test::Runtime rt;
    const std::string png = gradient_png(60, 50);
    desktop::Element el;
    el.window = "Second";
    // Left, top, width and height in screen coordinates. The cases below subtract a window's
    // corner from them: 215 - 210 = 5 and 112 - 105 = 7 for the window titled "Second", 215 - 200
    // = 15 and 112 - 100 = 12 for one at (200, 100). The expected reds 5 and 15 are far enough
    // apart for the colour check to tell the cases apart.
    el.bounds = {215, 112, 10, 5};
    struct Case {
        Json windows;
        uint32_t x, y;  // expected top-left in the picture
    } cases[] = {
        {Json::array({window("First", 200, 100), window("Second", 210, 105)}), 5, 7},  // matching title
        {Json::array({window("Other", 200, 100)}), 15, 12},                            // the first window
        {Json::array(), 0, 0},                                                          // screen coordinates
    };
    for (auto& c : cases) {
        auto worker = std::make_shared<test::ScriptedDesktop>();
        Surface surface{Surface::Desktop{worker}};
        // The capture asks for the picture first and the window list second, so the answers must
        // be queued in that order.
        worker->answer(image_answer(png));
        worker->answer(c.windows);
        auto located = Located{Located::Desktop{el}};
        if (c.windows.empty()) {
            // Screen coordinates lie outside this small picture.
            auto r = rt.run(capture_element_screenshot(surface, &located));
            EXPECT_EQ(r.error(), StepError::fail("crop region (215, 112, 10x5) is outside 60x50 image"));
            continue;
        }
        auto r = rt.run(capture_element_screenshot(surface, &located));
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r.value().width, 10u);
        EXPECT_EQ(r.value().height, 5u);
        EXPECT_TRUE(is(pixel(r.value(), 0, 0), uint8_t(c.x), uint8_t(c.y), 0));
        EXPECT_EQ(worker->sent()[1], desktop::Op(desktop::Op::Windows{}));
    }
    // A failed window list counts as no windows; an element left of its
    // window is cropped from 0.
    auto worker = std::make_shared<test::ScriptedDesktop>();
    Surface surface{Surface::Desktop{worker}};
    worker->answer(image_answer(png));
    worker->answer(test::worker_error("no windows"));
    el.bounds = {-5, 3, 4, 4};
    auto located = Located{Located::Desktop{el}};
    auto r = rt.run(capture_element_screenshot(surface, &located));
    ASSERT_TRUE(r.ok()) << r.error().message;
    // With no window to subtract, the corner (-5, 3) is used as it stands: x is raised to 0 and y
    // stays 3, which is the colour (0, 3, 0).
    EXPECT_TRUE(is(pixel(r.value(), 0, 0), 0, 3, 0));
}

}  // namespace
}  // namespace mendrel::runner
