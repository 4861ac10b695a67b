#pragma once
// The console, network and trace evidence documents of a run.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "runner/capture.hpp"

namespace mendrel::runner {

// What attributing entries to steps needs of each step of the run result.
struct StepTiming {
    uint64_t offset_ms = 0;
    bool not_run = false;
};

// The index of the last step that ran and began at or before `offset_ms`;
// 0 when there is none.
uint32_t entry_step(std::span<const StepTiming> steps, uint64_t offset_ms);

// {"dropped", "entries"} documents of one page's capture.
struct CaptureDocuments {
    json::Json console;
    json::Json network;
};

// Both documents from one consistent state of the capture (taken under its
// lock); none for a page without a capture.
std::optional<CaptureDocuments> capture_documents(const PageCapture* capture, std::span<const StepTiming> steps);
json::Json console_document(const PageCapture& capture, std::span<const StepTiming> steps);
json::Json network_document(const PageCapture& capture, std::span<const StepTiming> steps);

// Live frame key -> index of the evidence item the frame was stored as.
using FrameMap = std::map<uint32_t, uint64_t>;

// A trace entry with its `frame` reference: the evidence index of its frame,
// or "dropped" when that frame was not stored; no `frame` without one.
json::Json trace_entry_json(const TraceEntry& entry, const FrameMap& frames);
// {"dropped", "entries"} of a page's trace.
json::Json trace_document(std::span<const TraceEntry> entries, uint64_t dropped, const FrameMap& frames);

// "url:line" of a console message (CDP lines count from 0, the text from 1),
// the URL alone without a usable line, none without a URL; cut to at most
// 1024 bytes.
std::optional<std::string> console_source_text(std::optional<std::string_view> url, const json::Json& line_number);

}  // namespace mendrel::runner
