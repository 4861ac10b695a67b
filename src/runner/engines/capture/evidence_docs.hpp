#pragma once
// The console and network evidence documents of a run.

#include <cstdint>
#include <optional>
#include <span>

#include "core/json.hpp"
#include "runner/engines/capture/capture_store.hpp"

namespace mendrel::runner {

// The index of the last step that ran and began at or before `offset_ms`;
// 0 when there is none.
uint64_t entry_step(std::span<const StepTiming> steps, uint64_t offset_ms);

// {"dropped", "entries"} documents of a run's capture.
struct CaptureDocuments {
    json::Json console;
    json::Json network;
};

// Both documents of a capture's records (a copy taken at one moment, see
// RunCaptureStore::records); none without a capture.
std::optional<CaptureDocuments> capture_documents(const RunCapture* capture, std::span<const StepTiming> steps);
// Each document alone.
json::Json console_document(const RunCapture& capture, std::span<const StepTiming> steps);
json::Json network_document(const RunCapture& capture, std::span<const StepTiming> steps);

}  // namespace mendrel::runner
