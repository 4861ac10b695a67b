#include "runner/page/page_capture.hpp"

#include "core/text.hpp"

namespace mendrel::runner {

std::optional<uint64_t> capture_page_number(const Page& page) {
    if (!page.state || page.state->number == 0) return std::nullopt;
    return page.state->number;
}

void record_runner_note(const Page& page, std::string_view text) {
    if (!page.state || !page.state->capture) return;
    auto& capture = *page.state->capture;
    std::lock_guard lock(capture.mutex);
    capture.add_console(capture_page_number(page), "info", text, std::string("runner"));
}

void record_api_request(const Page& page, std::string method, std::string_view url, std::optional<uint16_t> status,
                        std::optional<uint64_t> duration_ms, std::optional<uint64_t> encoded_bytes,
                        std::optional<std::string_view> failed) {
    if (!page.state || !page.state->capture) return;
    auto& capture = *page.state->capture;
    std::lock_guard lock(capture.mutex);
    capture.add_api_request(capture_page_number(page), std::move(method), url, status, duration_ms, encoded_bytes,
                            failed);
}

void page_record_request(const Page& page, std::string method, std::string_view url, std::optional<uint16_t> status,
                         std::optional<uint64_t> duration_ms, std::optional<uint64_t> encoded_bytes,
                         std::optional<std::string> error, bool blocked) {
    if (!page.state || !page.state->capture) return;
    auto& capture = *page.state->capture;
    std::lock_guard lock(capture.mutex);
    const size_t before = capture.network.size();
    capture.add_api_request(capture_page_number(page), std::move(method), url, status, duration_ms, encoded_bytes,
                            error ? std::optional<std::string_view>(*error) : std::nullopt);
    if (blocked && capture.network.size() > before) capture.network.back().blocked = true;
}

std::optional<CaptureDocuments> capture_evidence(const Page& page, std::span<const StepTiming> steps) {
    if (!page.state || !page.state->capture) return std::nullopt;
    const auto& capture = *page.state->capture;
    // Mask a copy of the records taken under the lock; the texts are masked
    // before they are written, so escaping cannot hide a secret.
    RunCapture copy(capture.start);
    {
        std::lock_guard lock(capture.mutex);
        copy.console = capture.console;
        copy.console_dropped = capture.console_dropped;
        copy.network = capture.network;
        copy.network_dropped = capture.network_dropped;
    }
    copy.redact(page.secrets);
    return CaptureDocuments{copy.console_json(steps), copy.network_json(steps)};
}

}  // namespace mendrel::runner
