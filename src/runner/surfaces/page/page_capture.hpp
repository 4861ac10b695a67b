#pragma once
// A page's way into its run's capture store: runner notes, the script's own
// requests and the evidence documents, each through the store's methods.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runner/engines/capture/capture_store.hpp"
#include "runner/engines/capture/evidence_docs.hpp"
#include "runner/surfaces/page/page.hpp"

namespace mendrel::runner {

// The page's number as capture records carry it: none for page 0.
std::optional<uint64_t> capture_page_number(const Page& page);

// A note of the runner in the console capture: level "info", source
// "runner"; nothing when the run has no capture.
void record_runner_note(const Page& page, std::string_view text);

// One HTTP exchange of the script's `request` operation, when the page's
// run keeps a capture.
void record_api_request(const Page& page, std::string method, std::string_view url, std::optional<uint16_t> status,
                        std::optional<uint64_t> duration_ms, std::optional<uint64_t> encoded_bytes,
                        std::optional<std::string_view> failed);

// The console and network evidence documents, with the run's secrets masked
// in every text before it is written; none without capture.
std::optional<CaptureDocuments> capture_evidence(const Page& page, std::span<const StepTiming> steps);

// Older names of the store's operations, on the shared store (which locks)
// or on plain records.
template <class Store>
void record_console_entry(Store& capture, std::optional<uint64_t> page, std::string level, std::string_view text,
                          std::optional<std::string> source) {
    capture.add_console(page, std::move(level), text, std::move(source));
}
template <class Store>
void remember_session_page(Store& capture, const std::string& session_id, uint64_t page) {
    capture.add_page_session(session_id, page);
}

// The script's request under the page, marked blocked when the guard
// refused it.
void page_record_request(const Page& page, std::string method, std::string_view url, std::optional<uint16_t> status,
                         std::optional<uint64_t> duration_ms, std::optional<uint64_t> encoded_bytes,
                         std::optional<std::string> error, bool blocked);

}  // namespace mendrel::runner
