#pragma once
// Pictures of the app's window: the on-screen part of its rectangle, a cut
// of such a copy, and its PNG or JPEG file inside an `Image`.

#include <cstdint>
#include <optional>

#include "desktop/protocol.hpp"
#include "desktop/ui/element_table.hpp"
#include "desktop/ui/window_facts.hpp"
#include "desktop/worker_records.hpp"
#include "platform/simulated_desktop/desktop.hpp"

namespace mendrel::desktop {

using WindowCapture = platform::desktop::Capture;

// The part of the window's rectangle that lies on the virtual screen: what
// a capture of it holds, and the origin and size of window-relative points.
Answer<Rect> captured_area(const platform::desktop::Desktop& desktop, const WindowFacts& window);
Answer<WindowCapture> capture_window(const platform::desktop::Desktop& desktop, const WindowFacts& window);
Answer<WindowCapture> crop_capture(const WindowCapture& capture, const Rect& rect);
Answer<Image> encode_screenshot(const WindowCapture& capture, std::optional<uint8_t> jpeg_quality);
Answer<Image> encode_frame(const WindowCapture& capture, uint32_t max_width, uint8_t jpeg_quality);

}  // namespace mendrel::desktop
