/*
 * Adds the runner's notes and requests to the capture held by a page's state, under the page's
 * number, and later turns that capture into console and network documents. Without a state or a
 * capture, recording does nothing. The recorders pass texts on as given; masking waits until
 * capture_evidence.
 */
#include "runner/surfaces/page/page_capture.hpp"

#include "core/text.hpp"

namespace mendrel::runner {

// Zero stands for "no number": such a page's records are passed on with none, not as page 0.
std::optional<uint64_t> capture_page_number(const Page& page) {
    if (!page.state || page.state->number == 0) return std::nullopt;
    return page.state->number;
}

void record_runner_note(const Page& page, std::string_view text) {
    if (!page.state || !page.state->capture) return;
    page.state->capture->add_console(capture_page_number(page), "info", text, std::string("runner"));
}

void record_api_request(const Page& page, std::string method, std::string_view url, std::optional<uint16_t> status,
                        std::optional<uint64_t> duration_ms, std::optional<uint64_t> encoded_bytes,
                        std::optional<std::string_view> failed) {
    if (!page.state || !page.state->capture) return;
    page.state->capture->add_api_request(capture_page_number(page), std::move(method), url, status, duration_ms,
                                         encoded_bytes, failed);
}

void page_record_request(const Page& page, std::string method, std::string_view url, std::optional<uint16_t> status,
                         std::optional<uint64_t> duration_ms, std::optional<uint64_t> encoded_bytes,
                         std::optional<std::string> error, bool blocked) {
    if (!page.state || !page.state->capture) return;
    // The view points into `error`, this call's own parameter, so it is valid only until the
    // function returns.
    page.state->capture->add_api_request(capture_page_number(page), std::move(method), url, status, duration_ms,
                                         encoded_bytes, error ? std::optional<std::string_view>(*error) : std::nullopt,
                                         blocked);
}

// None means there was no capture; one without records still gives both documents.
std::optional<CaptureDocuments> capture_evidence(const Page& page, std::span<const StepTiming> steps) {
    if (!page.state || !page.state->capture) return std::nullopt;
    // Mask a copy of the records taken at one moment; the texts are masked
    // before they are written, so escaping cannot hide a secret.
    RunCapture copy = page.state->capture->records();
    // Must come before either document is built, since both are written from this copy.
    copy.redact(page.secrets);
    return CaptureDocuments{copy.console_json(steps), copy.network_json(steps)};
}

}  // namespace mendrel::runner
