// Live pictures of a real page: captured at the view's width, shrunk when
// the page is wider, the page's address and position in the frames.

#include "runner/surfaces/live/live_picture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "runner/engines/image/jpeg.hpp"
#include "runner/surfaces/page/context/pages.hpp"
#include "runner/support/served_page.hpp"

namespace mendrel::runner {
namespace {

// Drives take_live_picture and live_picture_loop against a page in a real browser. live_run wraps
// the fixture's page in a LiveState, and the tests change that page through load, send or its own
// state and hand the LiveState to the code under test. Picture sizes are checked twice, in the
// reported fields and in the JPEG header, so the two cannot drift apart. The other tests check the
// note that takes a picture's place and the masked address in a posted frame.
class LiveBrowserPictures : public test::ServedPage {
protected:
    // The run's state with the page as its only, current page.
    std::shared_ptr<LiveState> live_run(uint32_t width) {
        auto list = std::make_shared<PageList>(5);
        list->add(ListedPage{page, std::nullopt});
        SessionHandle handle;
        handle.connection = page->connection;
        handle.pages = list;
        handle.width = width;
        // With one device pixel per CSS pixel, the expected picture sizes are the view sizes
        // themselves.
        handle.device_scale_factor = 1.0;
        auto state = LiveState::create("t", RunKind::manual, EngineKind::browser, std::nullopt);
        // Registers s3cr3t under the name token; the address test relies on this pair to see the
        // value come out as <secret:token>.
        state->start_run(Uuid::v7(), {}, Secrets(Secrets::Table{{"token", "s3cr3t"}}));
        state->attach(handle);
        return state;
    }
};

TEST_F(LiveBrowserPictures, ThePageAtItsOwnSizeOrShrunkTo1280) {
    load("<html><body style='margin:0;background:rgb(0,128,255)'>live</body></html>");
    auto got = rt.run(take_live_picture(live_run(800)));
    ASSERT_TRUE(std::holds_alternative<LivePicture>(got)) << std::get<std::string>(got);
    const auto& picture = std::get<LivePicture>(got);
    EXPECT_EQ(picture.width, 800u);
    EXPECT_EQ(picture.height, 600u);
    EXPECT_EQ(jpeg_size(picture.data), (std::pair<uint32_t, uint32_t>{800, 600}));

    // The page itself must become 1600 x 900 before the second picture. Shrinking to 1280 is a
    // factor of 0.8, so the height becomes 900 * 0.8 = 720.
    ASSERT_TRUE(send(runner::Cdp::emulation_set_device_metrics_override,
                     {{"width", 1600}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", false}},
                     page->session_id)
                    .ok());
    got = rt.run(take_live_picture(live_run(1600)));
    ASSERT_TRUE(std::holds_alternative<LivePicture>(got)) << std::get<std::string>(got);
    EXPECT_EQ(std::get<LivePicture>(got).width, 1280u);
    EXPECT_EQ(std::get<LivePicture>(got).height, 720u);
    EXPECT_EQ(jpeg_size(std::get<LivePicture>(got).data), (std::pair<uint32_t, uint32_t>{1280, 720}));
}

TEST_F(LiveBrowserPictures, AClosedPageGivesANote) {
    load("<html><body>x</body></html>");
    auto state = live_run(800);
    // Closed only after the page was listed and attached, so the note has to come from the page's
    // state when the picture is taken.
    page->state->on_closed();
    auto got = rt.run(take_live_picture(state));
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), "no picture: no page is open");
}

TEST_F(LiveBrowserPictures, FramesShowWhereThePageIsMasked) {
    load("<html><body>where</body></html>");
    // pushState changes the address without loading anew, which puts the secret's plain value into
    // the query of the page already open.
    ASSERT_TRUE(send(runner::Cdp::runtime_evaluate, {{"expression", "history.pushState({}, '', '?key=s3cr3t')"}},
                     page->session_id)
                    .ok());
    auto state = live_run(800);
    Channel<LiveFrame> frames;
    LivePost post = [&frames](Uuid, LiveFrame frame) -> boost::asio::awaitable<LivePostOutcome> {
        frames.send(std::move(frame));
        // Stop ends the loop after its first post, so exactly one frame reaches the channel.
        co_return LivePostOutcome::Stop;
    };
    auto done = rt.spawn(live_picture_loop(post, Uuid::v7(), state, std::make_shared<uint64_t>(0), {}, true));
    // Waiting for the loop's end comes first: try_receive below does not wait, and by now the
    // frame has been sent. True is the loop's answer to a Stop.
    EXPECT_TRUE(done.get());
    auto frame = frames.try_receive();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->state);
    ASSERT_TRUE(frame->state->location);
    EXPECT_TRUE(frame->state->location->ends_with("?key=<secret:token>")) << *frame->state->location;
    // The page's position counts from zero: page 0 of 1.
    EXPECT_EQ(frame->state->page, 0u);
    EXPECT_EQ(frame->state->pages, 1u);
    EXPECT_FALSE(frame->state->note);
    ASSERT_TRUE(frame->frame);
    EXPECT_EQ(frame->frame->media_type, "image/jpeg");
    EXPECT_EQ(frame->frame->width, 800u);
    auto jpeg = decode_base64(frame->frame->data);
    ASSERT_TRUE(jpeg.ok());
    EXPECT_EQ(jpeg_size(jpeg.bytes), (std::pair<uint32_t, uint32_t>{800, 600}));
}

}  // namespace
}  // namespace mendrel::runner
