#pragma once
// Recording into a page's capture within its bounds: 2000 entries and
// 256 KiB of counted JSON per log, texts cut to 1024 bytes. Callers hold the
// capture's mutex.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runner/capture.hpp"
#include "runner/capture_docs.hpp"
#include "runner/page.hpp"

namespace mendrel::runner {

inline constexpr size_t kCaptureMaxEntries = 2000;
inline constexpr uint64_t kCaptureMaxBytes = 262144;

// The JSON forms whose length (plus 1) counts an entry's size.
json::Json console_entry_counted_json(const ConsoleEntry& entry);
json::Json network_entry_counted_json(const NetworkEntry& entry);

// Records one console line, or counts it as dropped.
void record_console_entry(PageCapture& capture, std::optional<uint64_t> page, std::string level,
                          std::string_view text, std::optional<std::string> source);

// Records one HTTP exchange of the script's `request` operation.
void record_request_entry(PageCapture& capture, std::optional<uint64_t> page, std::string method,
                          std::string_view url, std::optional<uint16_t> status, std::optional<uint64_t> duration_ms,
                          std::optional<uint64_t> encoded_bytes, std::optional<std::string> error, bool blocked);

void remember_session_page(PageCapture& capture, const std::string& session_id, uint64_t page);

// Files one HTTP exchange of the script's `request` operation under the
// page, when the page keeps a capture.
void page_record_request(const Page& page, std::string method, std::string_view url, std::optional<uint16_t> status,
                         std::optional<uint64_t> duration_ms, std::optional<uint64_t> encoded_bytes,
                         std::optional<std::string> error, bool blocked);

// The page's console and network evidence documents; none without capture.
std::optional<CaptureDocuments> capture_evidence(const Page& page, std::span<const StepTiming> steps);

}  // namespace mendrel::runner
