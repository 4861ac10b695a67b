#include "runner/surfaces/common/screenshot.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/heavy_pool.hpp"
#include "core/off_runtime.hpp"
#include "core/json_member.hpp"
#include "runner/engines/image/compare.hpp"
#include "runner/engines/image/jpeg.hpp"
#include "runner/engines/js/embedded.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/surfaces/page/input/scroll.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

StepError screenshot_error(const std::string& text) { return StepError::error(fmt::format("{}: {}", kOpScreenshot, text)); }

// The length of a Page.captureScreenshot result's base64 text.
size_t base64_size(const Json& result) {
    const Json* data = result.is_object() && result.contains("data") ? &result["data"] : nullptr;
    return data && data->is_string() ? data->get_ref<const std::string&>().size() : 0;
}

// Base64 this long or shorter is decoded where it arrived.
constexpr size_t kDecodeInPlace = 256 * 1024;

// The picture bytes of a Page.captureScreenshot result; a missing or
// non-text `data` reads as no bytes.
StepResult<std::string> screenshot_bytes(const Json& result) {
    const Json* data = result.is_object() && result.contains("data") ? &result["data"] : nullptr;
    auto decoded = decode_base64(data && data->is_string() ? data->get_ref<const std::string&>() : std::string());
    if (!decoded.ok()) return screenshot_error(decoded.error->text());
    return std::move(decoded.bytes);
}

StepResult<RgbaImage> png_image(const std::string& bytes) {
    try {
        return decode_png(std::string_view(bytes));
    } catch (const Error& e) {
        return screenshot_error(e.display());
    }
}

StepResult<RgbaImage> crop(const RgbaImage& image, const ImageRegion& region) {
    try {
        return crop_image(image, region);
    } catch (const Error& e) {
        return StepError::fail(e.display());
    }
}

Json capture_params(std::optional<uint32_t> jpeg_quality) {
    Json p = Json::object();
    if (jpeg_quality) {
        p["format"] = "jpeg";
        p["quality"] = *jpeg_quality;
    } else {
        p["format"] = "png";
    }
    return p;
}

asio::awaitable<StepResult<RgbaImage>> capture_page_element(const std::shared_ptr<Page>& page,
                                                            const ElementHandle& el) {
    // The outcome is not looked at: the box read afterwards tells where it is.
    co_await scroll_into_view(*page, el);
    ElementRef ref{page, el.session_id, el.object_id};
    auto boxed = co_await call_on_element(ref, std::string(embedded::js_file("bounding_box.js")), {});
    if (!boxed.ok()) co_return std::move(boxed).error();
    const Json& box = boxed.value();
    auto x = json::number_member(box, "x");
    if (!x) co_return StepError::fail("element has no visible bounding box");
    const double y = json::number_member(box, "y").value_or(0);
    const double width = json::number_member(box, "width").value_or(0);
    auto height = json::number_member(box, "height");
    if (!height || *height <= 0 || width <= 0) co_return StepError::fail("element has zero bounding box");
    double view_x = *x, view_y = y;
    double scroll_x = json::number_member(box, "scrollX").value_or(0), scroll_y = json::number_member(box, "scrollY").value_or(0);
    std::optional<double> page_width = json::number_member(box, "pageWidth"), page_height = json::number_member(box, "pageHeight");
    if (el.frame_label) {
        // A child frame's element: its point in the main frame's viewport,
        // and the main frame's own scroll offset and size.
        auto mapped = co_await map_point_to_page(*page, el, *x, y, false);
        if (!mapped.ok() || mapped.value().kind != ProbeState::Kind::Ok)
            co_return StepError::fail("element frame is no longer visible");
        view_x = mapped.value().x;
        view_y = mapped.value().y;
        auto metrics = co_await page_command(*page, Cdp::page_get_layout_metrics, Json::object());
        if (!metrics.ok()) co_return std::move(metrics).error();
        const Json& m = metrics.value();
        auto at = [&](const char* pointer) { return json::number_of(json::member_at(m, pointer)); };
        scroll_x = at("/cssVisualViewport/pageX").value_or(0);
        scroll_y = at("/cssVisualViewport/pageY").value_or(0);
        page_width = at("/cssContentSize/width");
        page_height = at("/cssContentSize/height");
    }

    // The clip is in document coordinates: the part of the box inside the
    // viewport, moved by the scroll offset, kept within the page.
    const double left = std::max(view_x, 0.0) + scroll_x;
    const double top = std::max(view_y, 0.0) + scroll_y;
    double clip_width = width, clip_height = *height;
    if (page_width && *page_width > left) clip_width = std::min(clip_width, *page_width - left);
    if (page_height && *page_height > top) clip_height = std::min(clip_height, *page_height - top);
    Json clip = Json::object();
    clip["x"] = left;
    clip["y"] = top;
    clip["width"] = clip_width;
    clip["height"] = clip_height;
    clip["scale"] = 1;
    Json params = capture_params(std::nullopt);
    params["clip"] = std::move(clip);
    params["optimizeForSpeed"] = true;  // decoded at once, never kept
    auto shot = co_await page_command(*page, Cdp::page_capture_screenshot, std::move(params));
    if (!shot.ok()) co_return std::move(shot).error();
    auto decode = [&]() -> StepResult<RgbaImage> {
        auto bytes = screenshot_bytes(shot.value());
        if (!bytes.ok()) return std::move(bytes).error();
        return png_image(bytes.value());
    };
    co_return co_await off_runtime(heavy_pool(), decode);
}

asio::awaitable<StepResult<RgbaImage>> capture_desktop_element(DesktopSteps& steps, const desktop::Element& el) {
    auto shot = co_await desktop_screenshot(steps, std::nullopt);
    if (!shot.ok()) co_return std::move(shot).error();
    auto image = co_await off_runtime(heavy_pool(), [&] { return png_image(shot.value()); });
    if (!image.ok()) co_return std::move(image).error();
    // The picture is the foreground window: crop relative to its origin.
    int32_t ox = 0, oy = 0;
    desktop::Op list_windows = desktop::Op::Windows{};
    auto windows = co_await steps.request_list(std::move(list_windows));
    if (windows.ok() && !windows.value().empty()) {
        const auto& list = windows.value();
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.title == el.window; });
        const auto& origin = it != list.end() ? *it : list.front();
        ox = origin.bounds.x;
        oy = origin.bounds.y;
    }
    auto wrap = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    };
    auto raise = [](int32_t v) { return static_cast<uint32_t>(std::max(v, 0)); };
    ImageRegion region{raise(wrap(el.bounds.x, ox)), raise(wrap(el.bounds.y, oy)), raise(el.bounds.width),
                       raise(el.bounds.height)};
    co_return co_await off_runtime(heavy_pool(), [&] { return crop(image.value(), region); });
}

// The scaling as a task of the blocking pool.
asio::awaitable<Result<std::string, JpegError>> scale_frame(std::string jpeg, uint32_t max_width,
                                                               uint8_t quality) {
    co_return scale_jpeg(jpeg, max_width, quality);
}

// What the browser answers for a page whose document is being replaced.
constexpr std::string_view kNotAttached = "Not attached to an active page";
constexpr std::string_view kBetweenDocuments = "the page was between documents (its navigation did not finish)";
constexpr int kBetweenDocumentsTries = 20;
constexpr auto kBetweenDocumentsPause = std::chrono::milliseconds(50);

bool between_documents(const StepError& error) { return error.message.find(kNotAttached) != std::string::npos; }

// The visible viewport's bytes; `fast`: the browser's fast PNG encoder,
// for pixels decoded at once and never kept.
asio::awaitable<StepResult<std::string>> viewport_bytes(const Surface& surface, std::optional<uint32_t> jpeg_quality,
                                                        bool fast) {
    if (const auto* desk = surface.desktop()) co_return co_await desktop_screenshot(*desk->steps, jpeg_quality);
    Json params = capture_params(jpeg_quality);
    if (fast) params["optimizeForSpeed"] = true;
    const Page& page = *surface.browser()->page;
    auto shot = co_await page_command(page, Cdp::page_capture_screenshot, params);
    // A page between documents (a navigation that failed, whose error page
    // has not come yet) has no picture for a moment: asked again until it
    // has one, within the caller's bound, or told why in words.
    for (int tries = 0; !shot.ok() && between_documents(shot.error()); ++tries) {
        if (tries == kBetweenDocumentsTries) co_return StepError::error(std::string(kBetweenDocuments));
        co_await Clock::sleep(kBetweenDocumentsPause);
        shot = co_await page_command(page, Cdp::page_capture_screenshot, params);
    }
    if (!shot.ok()) co_return std::move(shot).error();
    // A full-page picture is megabytes of base64, decoded off the runtime. A
    // small one (a trace frame, a short page) takes microseconds: handing it
    // to the pool and back would cost more than that, two thread wake-ups.
    if (base64_size(shot.value()) <= kDecodeInPlace) co_return screenshot_bytes(shot.value());
    co_return co_await off_runtime(heavy_pool(), [&] { return screenshot_bytes(shot.value()); });
}

asio::awaitable<StepResult<RgbaImage>> whole_surface(const Surface& surface) {
    auto shot = co_await viewport_bytes(surface, std::nullopt, true);
    if (!shot.ok()) co_return std::move(shot).error();
    co_return co_await off_runtime(heavy_pool(), [&] { return png_image(shot.value()); });
}

}  // namespace

asio::awaitable<StepResult<std::string>> capture_page_screenshot(const Surface& surface,
                                                                 std::optional<uint32_t> jpeg_quality) {
    co_return co_await viewport_bytes(surface, jpeg_quality, false);
}

asio::awaitable<StepResult<std::string>> capture_page_pixels(const Surface& surface) {
    co_return co_await viewport_bytes(surface, std::nullopt, true);
}

asio::awaitable<StepResult<RgbaImage>> capture_element_screenshot(const Surface& surface, const Located* located) {
    if (!located) co_return co_await whole_surface(surface);
    if (const auto* match = located->image()) {
        auto image = co_await whole_surface(surface);
        if (!image.ok()) co_return std::move(image).error();
        const ImageRegion region{match->x, match->y, match->width, match->height};
        co_return co_await off_runtime(heavy_pool(), [&] { return crop(image.value(), region); });
    }
    if (const auto* browser = surface.browser(); browser && located->page())
        co_return co_await capture_page_element(browser->page, located->page()->element);
    if (const auto* desk = surface.desktop(); desk && located->desktop())
        co_return co_await capture_desktop_element(*desk->steps, located->desktop()->element);
    co_return StepError::error(kOtherTarget);
}

asio::awaitable<StepResult<std::string>> capture_live_frame(std::shared_ptr<Page> current_page,
                                                            uint32_t viewport_width, double device_scale_factor,
                                                            uint32_t max_width, uint8_t jpeg_quality,
                                                            asio::thread_pool& blocking) {
    if (!current_page || current_page->state->closed()) co_return StepError::error("no page is open");
    const bool wide = static_cast<double>(viewport_width) * device_scale_factor > static_cast<double>(max_width);
    Json params = Json::object();
    params["format"] = "jpeg";
    params["quality"] = wide ? 85 : jpeg_quality;
    auto shot = co_await page_send(*current_page, Cdp::page_capture_screenshot, std::move(params),
                                                        current_page->session_id);
    if (!shot.ok()) co_return browser_error(shot.error());
    auto bytes = screenshot_bytes(shot.value());
    if (!bytes.ok() || !wide) co_return bytes;
    auto scaled = co_await asio::co_spawn(blocking, scale_frame(std::move(bytes).value(), max_width, jpeg_quality),
                                          asio::use_awaitable);
    if (scaled.ok()) co_return std::move(scaled).value();
    const std::string failure = scaled.error().text;
    co_return screenshot_error(failure);
}

}  // namespace mendrel::runner
