#pragma once
// Pictures of what a test sees: the visible viewport of the page (or the
// desktop worker's window) as encoded bytes, a located element as decoded
// pixels, and the live view's JPEG frames.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runner/engines/image/png.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/surfaces/common/surface.hpp"

namespace mendrel::runner {

// PNG without a quality, JPEG at the quality with one; the bytes exactly as
// the browser or the worker made them.
boost::asio::awaitable<StepResult<std::string>> capture_page_screenshot(const Surface& surface,
                                                                        std::optional<uint32_t> jpeg_quality);

// PNG bytes of the visible viewport for pixels read at once and never kept
// (image search, the whole-surface picture of a comparison): the browser
// encodes them for speed rather than size. The browser's encoding holds up
// every other page it serves, so the faster encoder spares the other runs.
boost::asio::awaitable<StepResult<std::string>> capture_page_pixels(const Surface& surface);

// The located element's pixels, or the whole surface's without an element.
boost::asio::awaitable<StepResult<RgbaImage>> capture_element_screenshot(const Surface& surface,
                                                                         const Located* located);

// One JPEG frame of the run's current page (null or closed: "no page is
// open"). A frame wider than `max_width` device pixels is captured at
// quality 85 and scaled down to `max_width` on the blocking pool.
boost::asio::awaitable<StepResult<std::string>> capture_live_frame(std::shared_ptr<Page> current_page,
                                                                   uint32_t viewport_width, double device_scale_factor,
                                                                   uint32_t max_width, uint8_t jpeg_quality,
                                                                   boost::asio::thread_pool& blocking);

}  // namespace mendrel::runner
