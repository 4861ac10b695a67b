#include "desktop/worker/capture.hpp"

#include <algorithm>
#include <memory>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "platform/picture.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

Answer<Rect> captured_area(const pd::Desktop& desktop, const WindowFacts& window) {
    const pd::SimRect screen = desktop.screen();
    const int64_t left = std::max<int64_t>(screen.x, window.x);
    const int64_t right = std::min<int64_t>(int64_t(screen.x) + screen.width, int64_t(window.x) + window.width);
    if (right - left <= 0) return Failure::error("the window is outside the screen");
    const int64_t top = std::max<int64_t>(screen.y, window.y);
    const int64_t bottom = std::min<int64_t>(int64_t(screen.y) + screen.height, int64_t(window.y) + window.height);
    if (bottom - top <= 0) return Failure::error("the window is outside the screen");
    return Rect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

Answer<WindowCapture> capture_window(const pd::Desktop& desktop, const WindowFacts& window) {
    auto area = captured_area(desktop, window);
    if (auto* f = std::get_if<Failure>(&area)) return *f;
    const Rect a = std::get<Rect>(area);
    const auto session = desktop.session_state();
    if (desktop.description().faults.capture_fails || session.state == "disconnected")
        return Failure::error("screenshot: The handle is invalid. (0x80070006) (is the session locked or disconnected?)");
    // The renderer paints every pixel opaque: the alpha bytes are 255.
    return desktop.capture({a.x, a.y, a.width, a.height});
}

Answer<WindowCapture> crop_capture(const WindowCapture& c, const Rect& r) {
    const int64_t left = std::max<int64_t>(r.x, c.left);
    const int64_t right = std::min<int64_t>(int64_t(c.left) + c.width, int64_t(r.x) + r.width);
    if (left >= right) return Failure::error("the element is outside the window");
    const int64_t top = std::max<int64_t>(r.y, c.top);
    const int64_t bottom = std::min<int64_t>(int64_t(c.top) + c.height, int64_t(r.y) + r.height);
    if (top >= bottom) return Failure::error("the element is outside the window");
    WindowCapture out;
    out.width = uint32_t(right - left);
    out.height = uint32_t(bottom - top);
    out.left = int32_t(left);
    out.top = int32_t(top);
    out.pixels.reserve(size_t(out.width) * out.height * 4);
    for (int64_t i = 0; i < bottom - top; ++i) {
        const size_t at = (size_t(top + i - c.top) * c.width + size_t(left - c.left)) * 4;
        out.pixels.insert(out.pixels.end(), c.data() + at, c.data() + at + out.width * 4);
    }
    // The text runs the renderer drew go along, cut to the piece.
    const pd::SimRect cut{out.left, out.top, int32_t(out.width), int32_t(out.height)};
    for (const auto& run : c.runs) {
        const double glyph = double(run.box.width) / double(std::max<size_t>(run.text.size(), 1));
        if (run.box.y < cut.y || run.box.y + run.box.height > cut.y + cut.height) continue;
        std::string piece;
        int32_t piece_x = 0;
        auto flush = [&] {
            if (!piece.empty())
                out.runs.push_back({piece, {piece_x, run.box.y, int32_t(double(piece.size()) * glyph), run.box.height}});
            piece.clear();
        };
        for (size_t k = 0; k < run.text.size(); ++k) {
            const auto x = int32_t(run.box.x + double(k) * glyph);
            const bool in = x >= cut.x && x + int32_t(glyph) <= cut.x + cut.width;
            if (!in) {
                flush();
                continue;
            }
            if (piece.empty()) piece_x = x;
            piece += run.text[k];
        }
        flush();
    }
    return out;
}

namespace {

platform::RasterView view(const WindowCapture& c) {
    return {c.data(), c.width, c.height, platform::PixelLayout::Bgra};
}

// The JPEG file of a capture shrunk to width x height, in base64. A capture
// of the whole screen shares the screen's picture, which makes and keeps its
// own shrink: a changed screen is shrunk as it is painted, a few rows at a
// time, encoded while they are at hand, without a full-size copy; live views
// that ask for frames of an unchanged screen get the shrink made the first
// time. The file goes to base64 straight from the encoder's buffer.
std::string shrunk_jpeg_base64(const WindowCapture& capture, uint32_t width, uint32_t height, int quality) {
    platform::JpegRows jpeg(width, height, platform::PixelLayout::Bgra, quality);
    if (capture.shared) {
        capture.shared->shrunk(width, height, [&](const uint8_t* rows, uint32_t count) { jpeg.write(rows, count); });
    } else {
        thread_local std::vector<uint8_t> small;
        platform::scale_area_average(view(capture), width, height, small);
        jpeg.write(small.data(), height);
    }
    return encode_base64(jpeg.finish());
}

}  // namespace

Answer<Image> encode_screenshot(const WindowCapture& capture, std::optional<uint8_t> jpeg_quality) {
    try {
        Image image;
        image.width = capture.width;
        image.height = capture.height;
        if (jpeg_quality) {
            image.media_type = "image/jpeg";
            image.data = encode_base64(platform::encode_jpeg(view(capture), std::clamp<int>(*jpeg_quality, 1, 100)));
        } else {
            image.media_type = "image/png";
            image.data = encode_base64(platform::encode_png(view(capture)));
        }
        return image;
    } catch (const Error& e) {
        return Failure::error(e.display());
    }
}

Answer<Image> encode_frame(const WindowCapture& capture, uint32_t max_width, uint8_t jpeg_quality) {
    try {
        Image image;
        image.media_type = "image/jpeg";
        image.width = capture.width;
        image.height = capture.height;
        const int quality = std::clamp<int>(jpeg_quality, 1, 100);
        if (max_width != 0 && max_width < capture.width) {
            image.width = max_width;
            image.height = uint32_t(std::max<uint64_t>(1, uint64_t(max_width) * capture.height / capture.width));
            image.data = shrunk_jpeg_base64(capture, image.width, image.height, quality);
        } else {
            image.data = encode_base64(platform::encode_jpeg(view(capture), quality));
        }
        return image;
    } catch (const Error& e) {
        return Failure::error(e.display());
    }
}

}  // namespace mendrel::desktop
