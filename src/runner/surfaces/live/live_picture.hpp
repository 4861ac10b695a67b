#pragma once
// Pictures of a watched run and the stream of frames one view receives.
//
// A picture is a JPEG of at most 1280 pixels width and 512 KiB of the run's
// page or desktop; every way it can fail ends in a note ("no picture: ...")
// instead of an error. The view loop builds frames from the run's live
// state and its pictures, posts them through the relay's post function,
// sends only what changed, and keeps its cadence on the test clock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/uuid.hpp"
#include "runner/surfaces/live/live_records.hpp"
#include "runner/surfaces/live/live_state.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/vocabulary/result/run_helpers.hpp"

namespace mendrel::runner {

inline constexpr uint32_t kLivePictureWidth = 1280;
inline constexpr uint8_t kLivePictureQuality = 50;
inline constexpr uint8_t kLivePictureRetakeQuality = 30;
inline constexpr size_t kLivePictureLimit = 524288;
inline constexpr Clock::duration kLiveBrowserPictureLimit = std::chrono::seconds(5);
inline constexpr Clock::duration kLiveLocationLimit = std::chrono::seconds(2);

struct LivePicture {
    std::string data;  // JPEG bytes
    uint32_t width = 0;
    uint32_t height = 0;
};

// A picture, or the note that says why there is none.
using LivePictureOrNote = std::variant<LivePicture, std::string>;

// The JPEG of the run's current page ("no page is open" without one). A
// page wider than `max_width` device pixels is captured at quality 85 and
// shrunk on a blocking thread to `max_width` at `quality`.
boost::asio::awaitable<StepResult<std::string>> capture_live_jpeg(SessionHandle handle, uint32_t max_width,
                                                                  uint8_t quality);

// One picture of the run's attached page or desktop, retaken once at a
// lower quality when it passes 512 KiB.
boost::asio::awaitable<LivePictureOrNote> take_live_picture(std::shared_ptr<LiveState> state);

struct LiveLoopTimes {
    Clock::duration frame_interval = std::chrono::seconds(1);
    Clock::duration state_interval = std::chrono::milliseconds(500);
    Clock::duration picture_timeout = std::chrono::seconds(2);
};

// Serves one view of one run: waits for the run's start, then posts frames
// until the run ended (its last frame posted, or given up after failures:
// false) or a post gave Stop (true). `seq` is the view's frame counter,
// kept by the caller across the runs it follows. Without `pictures` no
// picture is taken.
boost::asio::awaitable<bool> live_picture_loop(LivePost post, Uuid view, std::shared_ptr<LiveState> state,
                                               std::shared_ptr<uint64_t> seq, LiveLoopTimes times, bool pictures);

}  // namespace mendrel::runner
