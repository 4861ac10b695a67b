#include "runner/desktop/desktop_steps.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/error.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

// An answer the worker sent but that does not read as the record asked for.
StepError unreadable(const Error& e) { return StepError::error(fmt::format("desktop: {}", e.display())); }

}  // namespace

asio::awaitable<StepResult<std::string>> desktop_screenshot(WorkerLink& worker, std::optional<uint32_t> jpeg_quality) {
    std::optional<uint8_t> quality;
    if (jpeg_quality) quality = static_cast<uint8_t>(std::min<uint32_t>(*jpeg_quality, 100));
    desktop::Op op = desktop::Op::Screenshot{quality};
    auto answer = co_await worker.call(std::move(op));
    if (!answer.ok()) co_return desktop_error(answer.error());
    desktop::Image image;
    try {
        image = desktop::image_from_value(std::move(answer).value());
    } catch (const Error& e) {
        co_return unreadable(e);
    }
    auto bytes = decode_base64(image.data);
    if (!bytes.ok()) co_return StepError::error(fmt::format("screenshot: {}", bytes.error->text()));
    co_return std::move(bytes.bytes);
}

asio::awaitable<StepResult<std::vector<desktop::Window>>> desktop_windows(WorkerLink& worker) {
    desktop::Op op = desktop::Op::Windows{};
    auto answer = co_await worker.call(std::move(op));
    if (!answer.ok()) co_return desktop_error(answer.error());
    Json list = std::move(answer).value();
    std::vector<desktop::Window> windows;
    try {
        if (!list.is_array()) throw json::invalid_type(json::Unexpected::of(list), "a sequence");
        for (auto& w : list) windows.push_back(desktop::window_from_value(std::move(w)));
    } catch (const Error& e) {
        co_return unreadable(e);
    }
    co_return windows;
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

asio::awaitable<StepResult<std::string>> desktop_read_text(WorkerLink& worker, const desktop::Element* element) {
    desktop::Op op = desktop::Op::ReadText{element ? std::optional<uint32_t>(element->id) : std::nullopt};
    auto answer = co_await worker.call(std::move(op));
    if (!answer.ok()) co_return desktop_error(answer.error());
    if (!answer.value().is_string())
        co_return unreadable(json::invalid_type(json::Unexpected::of(answer.value()), "a string"));
    co_return answer.value().get<std::string>();
}

}  // namespace mendrel::runner
