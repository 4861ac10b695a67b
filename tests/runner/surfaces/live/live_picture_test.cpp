// Live pictures without a browser: JPEG sizes and shrinking, desktop
// pictures through a fake worker, and the view loop's frames, cadence,
// back-off and ending, on the test clock.

#include "runner/surfaces/live/live_picture.hpp"

#include <chrono>
#include <deque>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "platform/picture.hpp"
#include "runner/engines/image/jpeg.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/scripted_desktop.hpp"
#include "support/clock_steps.hpp"
#include "support/masked_texts.hpp"

namespace mendrel::runner {
namespace {

using namespace std::chrono_literals;
using json::Json;

// Checks the JPEG helpers, single desktop pictures and the view loop without a browser. DesktopRun
// scripts the worker's answers, which take_live_picture turns into a picture or a note; Loop runs
// live_picture_loop on its own runtime, and PostDesk carries frames to the test and outcomes back.
// The loop stays inside its post until the test answers, and its waits run on the frozen clock. A
// test therefore takes a frame, answers it, waits until the loop sleeps and only then advances the
// clock. This one view id is given to each loop and checked on every post.
const Uuid kView = Uuid::v7();

// A picture of w x h with a pattern the codec keeps.
std::string jpeg_of(uint32_t w, uint32_t h, int quality = 90) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Rows are packed without padding, three bytes to a pixel. The size_t cast keeps the
            // index from being computed in 32 bits.
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            // The third channel is a checkerboard of 8 x 8 squares: (8, 0) gives 1 + 0, odd, so
            // 200; (8, 8) gives 1 + 1, even, so 40.
            p[2] = uint8_t((x / 8 + y / 8) % 2 ? 200 : 40);
        }
    return platform::encode_jpeg({rgb.data(), w, h, platform::PixelLayout::Rgb}, quality);
}

// Takes ints because values such as 0xFF would be narrowing in a list of signed chars. Appending
// one by one also keeps zero bytes, where a C string would end.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += char(b);
    return out;
}

TEST(JpegSize, ReadsTheStartOfFrameMarker) {
    EXPECT_EQ(jpeg_size(jpeg_of(37, 21)), (std::pair<uint32_t, uint32_t>{37, 21}));
    // A table segment (0xC4), a fill byte, then a progressive frame header.
    const std::string progressive = bytes({0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x04, 0x01, 0x02, 0xFF, 0xFF, 0xC2, 0x00,
                                           0x11, 0x08, 0x02, 0xD0, 0x05, 0x00, 0x03});
    // Height precedes width in a frame header: 0x02D0 is 720 and 0x0500 is 1280. The header
    // announces 0x11 = 17 bytes but the string stops after 8, so the size must be read without the
    // rest of the segment.
    EXPECT_EQ(jpeg_size(progressive), (std::pair<uint32_t, uint32_t>{1280, 720}));
    // Each input must give no size instead of a read past the end. In the last one the segment
    // claims 0xFFF0 = 65520 bytes while only one more byte follows.
    const std::string cases[] = {
        "",
        bytes({0xFF, 0xD8, 0xFF}),
        bytes({0xFF, 0xD9, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10}),  // no start of image
        bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9}),        // no frame marker
        bytes({0xFF, 0xD8, 0x00, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10}),  // no marker byte
        bytes({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00}),                    // header cut short
        bytes({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0, 0x00}),                          // segment past the end
    };
    for (const auto& c : cases) EXPECT_FALSE(jpeg_size(c)) << c.size();
}

TEST(ScaleJpeg, AveragesTwoByTwoBlocksDownTo1280) {
    // Exactly twice the target in both directions, so each target pixel covers one whole 2 x 2
    // block.
    const std::string src = jpeg_of(2560, 1440);
    auto scaled = scale_jpeg(src, 1280, 50);
    ASSERT_TRUE(scaled.ok()) << scaled.error().text;
    EXPECT_EQ(jpeg_size(scaled.value()), (std::pair<uint32_t, uint32_t>{1280, 720}));
    // Exactly the integer average of the decoded picture, encoded again.
    const auto decoded = platform::decode_jpeg(src);
    const auto average = platform::scale_area_average(
        {decoded.pixels.data(), decoded.width, decoded.height, platform::PixelLayout::Rgb}, 1280, 720);
    // The first two columns, one past the middle and the last. Row 360 reads source rows 720 and
    // 721, and column 1279 reads columns 2558 and 2559, the right edge.
    for (uint32_t i : {0u, 1u, 641u, 1279u}) {
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t y = 360, x = i;
            auto at = [&](uint32_t sx, uint32_t sy) { return decoded.pixels[(size_t(sy) * 2560 + sx) * 3 + c]; };
            const uint32_t sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
            // Adding 2 before dividing by 4 rounds to nearest, halves upward: a sum of 9 gives 2,
            // a sum of 10 gives 3.
            EXPECT_EQ(average[(size_t(y) * 1280 + x) * 3 + c], (sum + 2) / 4);
        }
    }
    // Comparing whole encoded strings pins the quality of 50 as well as the averaged pixels.
    EXPECT_EQ(scaled.value(),
              platform::encode_jpeg({average.data(), 1280, 720, platform::PixelLayout::Rgb}, 50));
    // Not wider than the limit: the same bytes.
    const std::string narrow = jpeg_of(1280, 100);
    // The source was encoded at quality 90, so another pass at 50 would show up as different
    // bytes.
    EXPECT_EQ(scale_jpeg(narrow, 1280, 50).value(), narrow);
}

// A desktop run whose worker answers from a script.
struct DesktopRun {
    std::shared_ptr<test::ScriptedDesktop> desk = std::make_shared<test::ScriptedDesktop>();
    std::shared_ptr<LiveState> state = LiveState::create("t", RunKind::case_run, EngineKind::desktop, std::nullopt);
    DesktopRun() {
        // The secret hunter2, named pw, lets a test put it in a window title and see it masked.
        state->start_run(Uuid::v7(), {}, Secrets(Secrets::Table{{"pw", "hunter2"}}));
        SessionHandle handle;
        handle.desktop = desk;
        state->attach(handle);
    }
    // Scripts one worker answer; answers are used up in the order they were added. The size is
    // always given as 4 x 3 whatever the data holds, so the data need not be a real JPEG and a
    // test can tell that the worker's numbers were passed on.
    void image(const std::string& data, std::optional<std::string> title = std::nullopt) {
        Json v{{"data", encode_base64(data)}, {"media_type", "image/jpeg"}, {"width", 4}, {"height", 3}};
        if (title) v["title"] = *title;
        desk->answer(v);
    }
    // Lists the JPEG quality of each frame request in the order sent, which also shows how many
    // pictures were asked for. Other requests are skipped, and the width limit is checked on the
    // way.
    std::vector<uint8_t> qualities() {
        std::vector<uint8_t> out;
        for (const auto& op : desk->sent())
            if (auto* f = std::get_if<desktop::Op::Frame>(&op.value)) {
                EXPECT_EQ(f->max_width, 1280u);
                out.push_back(f->jpeg_quality);
            }
        return out;
    }
};

std::string note_of(const LivePictureOrNote& got) {
    const auto* note = std::get_if<std::string>(&got);
    // A picture yields a text that equals no expected note, so a wrong result fails the comparison
    // readably instead of throwing.
    return note ? *note : "(a picture)";
}

TEST(TakeLivePicture, DesktopPicturesAndTheirNotes) {
    test::Runtime rt;
    // Neither started nor attached to a session, so there is nothing to take a picture of.
    auto nothing = LiveState::create("t", RunKind::case_run, EngineKind::desktop, std::nullopt);
    EXPECT_EQ(note_of(rt.run(take_live_picture(nothing))), "no picture: the run has no page or app open");

    DesktopRun run;
    run.image("JPEGBYTES", "Invoice hunter2");
    auto got = rt.run(take_live_picture(run.state));
    ASSERT_TRUE(std::holds_alternative<LivePicture>(got));
    EXPECT_EQ(std::get<LivePicture>(got).data, "JPEGBYTES");
    EXPECT_EQ(std::get<LivePicture>(got).width, 4u);
    EXPECT_EQ(std::get<LivePicture>(got).height, 3u);
    // Taking the picture also stores the window title as the run's location, with the secret
    // replaced by its name.
    EXPECT_EQ(run.state->snapshot()->location, "Invoice <secret:pw>");
    EXPECT_EQ(run.qualities(), (std::vector<uint8_t>{50}));

    // The same run is asked again after each failure, so one failed picture must not spoil the
    // next request. Failures reported by the worker give their text alone; a failed call also
    // names the desktop worker.
    run.desk->answer(test::worker_fail("no picture: locked"));
    EXPECT_EQ(note_of(rt.run(take_live_picture(run.state))), "no picture: locked");
    run.desk->answer(test::worker_error("capture failed"));
    EXPECT_EQ(note_of(rt.run(take_live_picture(run.state))), "no picture: capture failed");
    run.desk->answer(desktop::CallError::worker("the worker has stopped"));
    EXPECT_EQ(note_of(rt.run(take_live_picture(run.state))), "no picture: desktop worker: the worker has stopped");
    // Valid JSON of the wrong shape. Only the start of the note is compared, because the rest
    // depends on the parser's wording.
    run.desk->answer(Json(5));
    EXPECT_TRUE(note_of(rt.run(take_live_picture(run.state))).starts_with("no picture: unexpected answer: "));
    // An exclamation mark is outside the base64 alphabet, so decoding fails at the very first
    // symbol, index 0.
    run.desk->answer(Json{{"data", "!!"}, {"media_type", "image/jpeg"}, {"width", 1}, {"height", 1}});
    EXPECT_EQ(note_of(rt.run(take_live_picture(run.state))), "no picture: invalid symbol at 0");
}

TEST(TakeLivePicture, APictureOver512KiBIsRetakenAtQuality30) {
    test::Runtime rt;
    DesktopRun run;
    // The limit is 512 * 1024 = 524288 and counts decoded bytes; the base64 text of a picture that
    // just passes is about a third longer. 600000 is over it, which causes the second request at
    // quality 30.
    run.image(std::string(600000, 'a'));
    run.image(std::string(524288, 'b'));  // exactly the limit passes
    auto got = rt.run(take_live_picture(run.state));
    ASSERT_TRUE(std::holds_alternative<LivePicture>(got));
    EXPECT_EQ(std::get<LivePicture>(got).data.size(), 524288u);
    EXPECT_EQ(run.qualities(), (std::vector<uint8_t>{50, 30}));

    DesktopRun big;
    big.image(std::string(600000, 'a'));
    // One byte over the limit on the second try. There is no third request: the result is a note,
    // and the qualities stay 50 and 30.
    big.image(std::string(524289, 'b'));
    EXPECT_EQ(note_of(rt.run(take_live_picture(big.state))), "no picture: larger than 512 KiB at JPEG quality 30");
    EXPECT_EQ(big.qualities(), (std::vector<uint8_t>{50, 30}));
}

// The relay's side of a view loop: each post is handed to the test, which
// answers it.
class PostDesk {
public:
    struct Posted {
        LiveFrame frame;
        // Time on the test clock when the loop posted, so gaps between frames can be compared
        // exactly.
        Clock::time_point at;
    };
    LivePost post() {
        // The callback captures this, so the desk must outlive the loop that posts through it.
        return [this](Uuid view, LiveFrame frame) -> boost::asio::awaitable<LivePostOutcome> {
            EXPECT_EQ(view, kView);
            frames_.send(Posted{std::move(frame), Clock::now()});
            auto outcome = co_await outcomes_.receive();
            // If no outcome can be received, the loop is told to stop rather than being left
            // waiting.
            co_return outcome.value_or(LivePostOutcome::Stop);
        };
    }
    // The next frame the loop posted.
    Posted next() {
        // The deadline uses the real steady clock, since a frozen test clock would never reach it.
        // A loop that posts nothing then fails the test instead of hanging it.
        auto p = frames_.receive_until(std::chrono::steady_clock::now() + 60s);
        if (!p) throw std::runtime_error("no frame within 60 s");
        return std::move(*p);
    }
    void answer(LivePostOutcome outcome) { outcomes_.send(outcome); }

private:
    Channel<Posted> frames_;
    Channel<LivePostOutcome> outcomes_;
};

// Members are destroyed in reverse order, so rt goes before the channels, counter and future
// declared above it. Declared earlier, it could still be running the loop's coroutine while the
// desk that coroutine uses is already gone.
struct Loop {
    PostDesk desk;
    // Shared with the loop, so a test can set the starting number beforehand and read the last one
    // used afterwards.
    std::shared_ptr<uint64_t> seq = std::make_shared<uint64_t>(0);
    std::future<bool> ended;
    test::Runtime rt;  // stopped first
    void start(std::shared_ptr<LiveState> state, bool pictures) {
        ended = rt.spawn(live_picture_loop(desk.post(), kView, std::move(state), seq, {}, pictures));
    }
    // Answers the frame and lets the loop's wait run out.
    void watching_then(Clock::duration step) {
        desk.answer(LivePostOutcome::Watching);
        // The clock may move only once the loop sleeps. Advanced earlier, it would let the loop
        // begin its wait at the later time and sleep past the step meant for it.
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        Clock::advance(step);
    }
};

TEST(LivePictureLoop, FramesCarryWhatChangedUntilTheEnd) {
    test::FrozenClock frozen;
    Loop loop;
    auto state = LiveState::create("t", RunKind::manual, EngineKind::browser, std::nullopt);
    loop.start(state, false);
    const auto t0 = Clock::now();
    state->start_run(Uuid::v7(), {}, Secrets());

    // The first frame is complete; without pictures it carries the note.
    auto f1 = loop.desk.next();
    ASSERT_TRUE(f1.frame.state);
    EXPECT_EQ(f1.frame.state->note, "no picture: the test keeps no screenshots (evidence = \"off\")");
    EXPECT_FALSE(f1.frame.frame);
    // The counter starts at 0, yet the first number is at least the Unix time in milliseconds, so
    // numbering starts from the clock.
    EXPECT_GE(f1.frame.seq, uint64_t(Clock::unix_ms()));
    EXPECT_EQ(f1.at, t0);

    // Nothing changed: a frame a second later without state.
    loop.watching_then(1s);
    auto f2 = loop.desk.next();
    // A frame without state means that nothing changed since the one before.
    EXPECT_FALSE(f2.frame.state);
    EXPECT_FALSE(f2.frame.frame);
    EXPECT_EQ(f2.at - f1.at, 1s);
    EXPECT_GE(f2.frame.seq, f1.frame.seq + 1);

    // A change that wakes the loop: the next frame half a second after the
    // previous one began.
    loop.desk.answer(LivePostOutcome::Watching);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    state->append_output("hello");
    state->end_action(true);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(500ms);
    auto f3 = loop.desk.next();
    // Counted from the start of f2 at t0 + 1 s, this puts f3 at t0 + 1.5 s; an idle loop would
    // have waited until t0 + 2 s.
    EXPECT_EQ(f3.at - f2.at, 500ms);
    ASSERT_TRUE(f3.frame.state);
    EXPECT_EQ(test::plain(f3.frame.state->output), std::vector<std::string>{"hello"});

    // The end wakes it at once; the frame after the end is the last.
    loop.desk.answer(LivePostOutcome::Watching);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    state->finish(RunOutcome::Passed, std::nullopt);
    auto f4 = loop.desk.next();
    // The clock was not advanced after finish, so equal times prove that the end cut the wait
    // short.
    EXPECT_EQ(f4.at, f3.at);
    ASSERT_TRUE(f4.frame.state);
    ASSERT_TRUE(f4.frame.state->ended);
    loop.desk.answer(LivePostOutcome::Watching);
    // False means that the loop ended because the run did; a Stop gives true.
    EXPECT_FALSE(loop.ended.get());
}

TEST(LivePictureLoop, FailedPostsBackOffAndResendEverything) {
    test::FrozenClock frozen;
    Loop loop;
    auto state = LiveState::create("t", RunKind::manual, EngineKind::browser, std::nullopt);
    state->start_run(Uuid::v7(), {}, Secrets());
    loop.start(state, false);
    auto f1 = loop.desk.next();
    loop.desk.answer(LivePostOutcome::Retry);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(1s);
    auto f2 = loop.desk.next();
    EXPECT_EQ(f2.at - f1.at, 1s);
    // The run did not change between the two posts, so this state can only be the resend after a
    // failure.
    EXPECT_TRUE(f2.frame.state);  // forgotten: complete again
    loop.desk.answer(LivePostOutcome::Retry);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    // The second failure doubles the wait to 2 s. After this first second the loop must still be
    // asleep, which the next line checks before the other second passes.
    Clock::advance(1s);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(1s);
    auto f3 = loop.desk.next();
    EXPECT_EQ(f3.at - f2.at, 2s);
    EXPECT_TRUE(f3.frame.state);

    // A Stop ends the loop at once, whatever the run does.
    loop.desk.answer(LivePostOutcome::Stop);
    // The run was never finished here, so true can only come from the Stop.
    EXPECT_TRUE(loop.ended.get());
}

TEST(LivePictureLoop, AnEndedRunIsGivenUpAfterFourFailedPosts) {
    test::FrozenClock frozen;
    Loop loop;
    auto state = LiveState::create("t", RunKind::manual, EngineKind::browser, std::nullopt);
    state->start_run(Uuid::v7(), {}, Secrets());
    // Finished before the loop starts, so even the first frame already shows the end.
    state->finish(RunOutcome::Failed, "boom");
    loop.start(state, false);
    std::vector<Clock::duration> gaps;
    auto last = loop.desk.next().at;
    for (int i = 0; i < 3; ++i) {
        loop.desk.answer(LivePostOutcome::Retry);
        std::optional<PostDesk::Posted> next;
        // Steps one second at a time because the waits grow. After the third failure, three steps
        // leave the loop asleep and the fourth lets it post.
        while (!next) {
            ASSERT_TRUE(Clock::wait_for_sleepers(1));
            Clock::advance(1s);
            // The loop posts once its wait has run out.
            if (Clock::sleepers() == 0) next = loop.desk.next();
        }
        gaps.push_back(next->at - last);
        last = next->at;
        EXPECT_TRUE(next->frame.state->ended);
    }
    EXPECT_EQ(gaps, (std::vector<Clock::duration>{1s, 2s, 4s}));
    // The fourth failure in a row. The loop returns without another wait, since the clock is not
    // advanced again.
    loop.desk.answer(LivePostOutcome::Retry);
    EXPECT_FALSE(loop.ended.get());
}

TEST(LivePictureLoop, PicturesAreResentAtMostEveryFourSeconds) {
    test::FrozenClock frozen;
    Loop loop;
    DesktopRun run;
    // More answers than the six frames checked below, as frames posted around the end may ask for
    // pictures too.
    for (int i = 0; i < 8; ++i) run.image("SAME");
    loop.start(run.state, true);
    std::vector<bool> carried;
    for (int i = 0; i < 6; ++i) {
        auto f = loop.desk.next();
        carried.push_back(f.frame.frame.has_value());
        if (f.frame.frame) {
            EXPECT_EQ(f.frame.frame->media_type, "image/jpeg");
            EXPECT_EQ(f.frame.frame->data, encode_base64("SAME"));
            EXPECT_EQ(f.frame.frame->width, 4u);
        }
        if (f.frame.state) { EXPECT_FALSE(f.frame.state->note); }
        loop.watching_then(1s);
    }
    // The frames lie one second apart, at 0 to 5 s. The picture never changes, so it is carried at
    // 0 s and again only at 4 s.
    EXPECT_EQ(carried, (std::vector<bool>{true, false, false, false, true, false}));
    run.state->finish(RunOutcome::Passed, std::nullopt);
    // A frame may have been under way; the one after the end is the last.
    for (;;) {
        auto f = loop.desk.next();
        loop.desk.answer(LivePostOutcome::Watching);
        if (f.frame.state && f.frame.state->ended) break;
    }
    EXPECT_FALSE(loop.ended.get());
}

TEST(LivePictureLoop, ASlowPictureGivesANoteFirstAndComesWithTheNextFrame) {
    test::FrozenClock frozen;
    Loop loop;
    DesktopRun run;
    // Longer than the 2 s the loop waits for a picture, so the first frame has to go out without
    // one.
    run.desk->link->delay = 3s;
    run.image("SLOW");
    const auto t0 = Clock::now();
    loop.start(run.state, true);
    // Both the picture and the loop's wait for it sleep.
    ASSERT_TRUE(Clock::wait_for_sleepers(2));
    Clock::advance(2s);
    auto f1 = loop.desk.next();
    EXPECT_EQ(f1.at - t0, 2s);
    ASSERT_TRUE(f1.frame.state);
    EXPECT_EQ(f1.frame.state->note, "no picture: taking it takes longer than 2 s");
    EXPECT_FALSE(f1.frame.frame);
    loop.desk.answer(LivePostOutcome::Watching);
    // The picture begun at t0 is still under way with one second left, and the loop sleeps beside
    // it again.
    ASSERT_TRUE(Clock::wait_for_sleepers(2));
    Clock::advance(1s);
    auto f2 = loop.desk.next();
    EXPECT_EQ(f2.at - t0, 3s);
    ASSERT_TRUE(f2.frame.frame);
    // The note sent with f1 no longer holds, and clearing it is a change, so this frame carries
    // state along with the picture.
    ASSERT_TRUE(f2.frame.state);
    EXPECT_FALSE(f2.frame.state->note);
    // Only one picture was asked for.
    EXPECT_EQ(run.qualities().size(), 1u);
    loop.desk.answer(LivePostOutcome::Stop);
    EXPECT_TRUE(loop.ended.get());
}

TEST(LivePictureLoop, TheSequenceNeverGoesBack) {
    test::FrozenClock frozen;
    Loop loop;
    *loop.seq = uint64_t(Clock::unix_ms()) + 10'000'000;  // as after a clock step backwards
    auto state = LiveState::create("t", RunKind::manual, EngineKind::browser, std::nullopt);
    state->start_run(Uuid::v7(), {}, Secrets());
    const uint64_t before = *loop.seq;
    loop.start(state, false);
    // The counter was set 10,000,000 ms, nearly three hours, ahead of the clock. The next number
    // is therefore the last one plus one, not the clock's smaller value.
    EXPECT_EQ(loop.desk.next().frame.seq, before + 1);
    loop.watching_then(1s);
    EXPECT_EQ(loop.desk.next().frame.seq, before + 2);
    loop.desk.answer(LivePostOutcome::Stop);
    EXPECT_TRUE(loop.ended.get());
    // The counter belongs to the caller, so the last number used is still there after the loop has
    // ended.
    EXPECT_EQ(*loop.seq, before + 2);
}

}  // namespace
}  // namespace mendrel::runner
