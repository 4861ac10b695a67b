/*
 * Builds console and network entries for a page's capture and keeps them within a shared limit on
 * entry count and bytes. Each entry is stamped with its offset from the capture's start, has its
 * long texts cut, is measured by the length of its JSON form, and is then either stored or only
 * counted as dropped. The two logs have separate byte totals and drop counts. The recorders that
 * are handed a capture take no lock themselves; the one that starts from a page locks the
 * capture's mutex around the whole record.
 */
#include "core/text.hpp"
#include "runner/page/capture_records.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace mendrel::runner {

using json::Json;

namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// A form that cannot be written is still charged, at a fixed 1025, so the exception does not reach
// the code that records.
uint64_t counted_size(const Json& form) {
    try {
        return json::write(form).size() + 1;
    } catch (...) {
        return 1025;
    }
}

// Whole milliseconds, rounded down (1.9 ms gives 1); a start later than now gives 0 instead of
// wrapping to a huge unsigned value.
uint64_t offset_since(Clock::time_point started) {
    auto d = Clock::now() - started;
    if (d.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The earliest entries stay and the new one is refused. A refused entry adds nothing to the total,
// so with 10 bytes left a 12-byte entry is dropped, yet a later one of exactly 10 still fits.
template <class Entry>
void keep_within_bounds(std::vector<Entry>& log, uint64_t& total, uint64_t& dropped, Entry entry, uint64_t size) {
    if (log.size() >= kCaptureMaxEntries || total + size > kCaptureMaxBytes) {
        ++dropped;
        return;
    }
    total += size;
    log.push_back(std::move(entry));
}

}  // namespace

Json console_entry_counted_json(const ConsoleEntry& e) {
    Json o{{"offset_ms", e.offset_ms}, {"step", e.step}, {"level", e.level}, {"text", e.text}};
    if (e.source) o["source"] = *e.source;
    if (e.page) o["page"] = *e.page;
    return o;
}

Json network_entry_counted_json(const NetworkEntry& e) {
    Json o{{"offset_ms", e.offset_ms},
           {"step", e.step},
           {"method", e.method},
           {"url", e.url},
           {"resource_type", e.resource_type},
           {"status", or_null(e.status)},
           {"duration_ms", or_null(e.duration_ms)},
           {"encoded_bytes", or_null(e.encoded_bytes)},
           {"failed", or_null(e.failed)},
           {"blocked", e.blocked}};
    // Written only when true, unlike the optional values above, which appear as null when unset.
    if (e.download) o["download"] = true;
    if (e.page) o["page"] = *e.page;
    return o;
}

void record_console_entry(PageCapture& capture, std::optional<uint64_t> page, std::string level,
                          std::string_view text, std::optional<std::string> source) {
    ConsoleEntry e;
    e.offset_ms = offset_since(capture.started);
    e.level = std::move(level);
    e.text = cut_text(text);
    e.source = std::move(source);
    e.page = page;
    // Measured before the call, because the entry is moved into it and the order in which
    // arguments are evaluated is not fixed.
    uint64_t size = counted_size(console_entry_counted_json(e));
    keep_within_bounds(capture.console, capture.console_bytes, capture.console_dropped, std::move(e), size);
}

void record_request_entry(PageCapture& capture, std::optional<uint64_t> page, std::string method,
                          std::string_view url, std::optional<uint16_t> status, std::optional<uint64_t> duration_ms,
                          std::optional<uint64_t> encoded_bytes, std::optional<std::string> error, bool blocked) {
    NetworkEntry e;
    e.offset_ms = offset_since(capture.started);
    e.method = std::move(method);
    e.url = cut_text(url);
    e.resource_type = "Request";
    if (status) e.status = *status;
    e.duration_ms = duration_ms;
    e.encoded_bytes = encoded_bytes;
    if (error) e.failed = cut_text(*error);
    e.blocked = blocked;
    e.page = page;
    uint64_t size = counted_size(network_entry_counted_json(e));
    keep_within_bounds(capture.network, capture.network_bytes, capture.network_dropped, std::move(e), size);
}

// A session id seen again takes the newer page number.
void remember_session_page(PageCapture& capture, const std::string& session_id, uint64_t page) {
    capture.session_pages[session_id] = page;
}

void page_record_request(const Page& page, std::string method, std::string_view url, std::optional<uint16_t> status,
                         std::optional<uint64_t> duration_ms, std::optional<uint64_t> encoded_bytes,
                         std::optional<std::string> error, bool blocked) {
    if (!page.state || !page.state->capture) return;
    auto& capture = *page.state->capture;
    std::optional<uint64_t> number;
    // Number 0 means the page has none, so the entry is stored without a page.
    if (page.state->number != 0) number = page.state->number;
    std::lock_guard lock(capture.mutex);
    record_request_entry(capture, number, std::move(method), url, status, duration_ms, encoded_bytes, std::move(error),
                         blocked);
}

std::optional<CaptureDocuments> capture_evidence(const Page& page, std::span<const StepTiming> steps) {
    if (!page.state || !page.state->capture) return std::nullopt;
    return capture_documents(page.state->capture.get(), steps);
}

}  // namespace mendrel::runner
