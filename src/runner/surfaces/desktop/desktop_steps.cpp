#include "runner/surfaces/desktop/desktop_steps.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/heavy_pool.hpp"
#include "core/off_runtime.hpp"
#include "desktop/answer_words.hpp"
#include "runner/surfaces/desktop/desktop_run.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

StepError unreadable(const Error& e) { return StepError::error(fmt::format("desktop: unexpected answer: {}", e.display())); }

asio::awaitable<std::optional<std::string>> DesktopSteps::close() {
    auto end = co_await end_desktop_session(worker(), app_name());
    if (end.interrupted) set_interruptions(std::move(*end.interrupted));
    co_return std::move(end.failure);
}

StepResult<std::optional<desktop::Element>> found_element(StepResult<Json> answer) {
    if (!answer.ok()) return std::move(answer).error();
    try {
        return desktop::optional_element_from_value(std::move(answer).value());
    } catch (const Error& e) {
        return unreadable(e);
    }
}

StepResult<std::vector<desktop::Window>> listed_windows(StepResult<Json> answer) {
    if (!answer.ok()) return std::move(answer).error();
    try {
        if (!answer.value().is_array()) throw json::invalid_type(json::Unexpected::of(answer.value()), "a sequence");
        std::vector<desktop::Window> out;
        for (auto& w : answer.value()) out.push_back(desktop::window_from_value(w));
        return out;
    } catch (const Error& e) {
        return unreadable(e);
    }
}

std::optional<StepError> desktop_busy_error(DesktopSteps& steps) {
    if (auto refusal = steps.worker_busy_refusal()) return StepError::error(std::move(*refusal));
    return std::nullopt;
}

asio::awaitable<StepResult<std::string>> desktop_screenshot(DesktopSteps& steps, std::optional<uint32_t> jpeg_quality) {
    if (auto busy = desktop_busy_error(steps)) co_return std::move(*busy);
    std::optional<uint8_t> quality;
    if (jpeg_quality) quality = static_cast<uint8_t>(std::min<uint32_t>(*jpeg_quality, 100));
    desktop::Op op = desktop::Op::Screenshot{quality};
    auto answer = co_await steps.worker().call(std::move(op));
    if (!answer.ok()) co_return desktop_error(answer.error());
    desktop::Image image;
    try {
        image = desktop::image_from_value(std::move(answer).value());
    } catch (const Error& e) {
        co_return unreadable(e);
    }
    // A picture of the screen is megabytes of base64.
    auto bytes = co_await off_runtime(heavy_pool(), [&] { return decode_base64(image.data); });
    if (!bytes.ok()) co_return StepError::error(fmt::format("{}: {}", kOpScreenshot, bytes.error->text()));
    co_return std::move(bytes.bytes);
}

Json desktop_step_event(const desktop::Element& element, Json selector) {
    Json out = Json::object();
    out["selector"] = std::move(selector);
    out["tag"] = element.class_name;
    out["role"] = element.role;
    out["name"] = element.name;
    out["text"] = element.value ? *element.value : element.name;
    out["visible"] = element.visible;
    out["automationId"] = element.automation_id;
    out["value"] = element.value ? Json(*element.value) : Json(nullptr);
    out["enabled"] = element.enabled;
    out["window"] = element.window;
    return out;
}

asio::awaitable<StepResult<std::string>> desktop_read_text(DesktopSteps& steps, const desktop::Element* element) {
    if (auto busy = desktop_busy_error(steps)) co_return std::move(*busy);
    desktop::Op op = desktop::Op::ReadText{element ? std::optional<uint32_t>(element->id) : std::nullopt};
    auto answer = co_await steps.worker().call(std::move(op));
    if (!answer.ok()) co_return desktop_error(answer.error());
    if (!answer.value().is_string())
        co_return unreadable(json::invalid_type(json::Unexpected::of(answer.value()), "a string"));
    co_return answer.value().get<std::string>();
}

}  // namespace mendrel::runner
