/*
 * Writes a capture's records out as the console and network evidence documents, working out each
 * record's step from its time offset as it is written. The stored records are left unchanged, so
 * one capture can be written again with other step timings.
 */
#include "runner/engines/capture/evidence_docs.hpp"

namespace mendrel::runner {

namespace {

template <class Entry, class Writer>
json::Json document(const std::vector<Entry>& entries, uint64_t dropped, std::span<const StepTiming> steps,
                    Writer write) {
    json::Json list = json::Json::array();
    for (const auto& e : entries) {
        // The step goes into a copy because the capture is const here.
        Entry copy = e;
        copy.step = entry_step(steps, e.offset_ms);
        list.push_back(write(copy));
    }
    return json::Json{{"dropped", dropped}, {"entries", std::move(list)}};
}

}  // namespace

uint64_t entry_step(std::span<const StepTiming> steps, uint64_t offset_ms) {
    // The scan runs to the end, so the highest matching index wins. With steps at 0, 100 (not run)
    // and 200 ms, offset 150 gives 0 and offset 200 gives 2.
    uint64_t found = 0;
    for (size_t i = 0; i < steps.size(); ++i)
        if (!steps[i].not_run && steps[i].offset_ms <= offset_ms) found = i;
    return found;
}

json::Json RunCapture::console_json(std::span<const StepTiming> steps) const {
    return document(console, console_dropped, steps, console_entry_json);
}

json::Json RunCapture::network_json(std::span<const StepTiming> steps) const {
    return document(network, network_dropped, steps, network_entry_json);
}

json::Json console_document(const RunCapture& capture, std::span<const StepTiming> steps) {
    return capture.console_json(steps);
}

json::Json network_document(const RunCapture& capture, std::span<const StepTiming> steps) {
    return capture.network_json(steps);
}

std::optional<CaptureDocuments> capture_documents(const RunCapture* capture, std::span<const StepTiming> steps) {
    if (!capture) return std::nullopt;
    return CaptureDocuments{capture->console_json(steps), capture->network_json(steps)};
}

}  // namespace mendrel::runner
