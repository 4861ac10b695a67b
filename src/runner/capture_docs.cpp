/*
 * Builds the console, network and trace documents out of what a run captured, each as the entries
 * plus the count of dropped ones. Console and network entries get their step here, worked out from
 * their time offset against the step timings, under the capture's lock. Trace entries keep the
 * step they were recorded with and have their frame key resolved through the frame map.
 */
#include "runner/capture_docs.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace mendrel::runner {

namespace {

// Reads the entries without locking, so the caller must hold the capture's mutex. The step is set
// on a copy, which leaves the const capture unchanged and lets it be rendered again with other
// timings.
template <class Entry, class Writer>
json::Json document(const std::vector<Entry>& entries, uint64_t dropped, std::span<const StepTiming> steps,
                    Writer write) {
    json::Json list = json::Json::array();
    for (const auto& e : entries) {
        Entry copy = e;
        copy.step = entry_step(steps, e.offset_ms);
        list.push_back(write(copy));
    }
    return json::Json{{"dropped", dropped}, {"entries", std::move(list)}};
}

}  // namespace

// Gives the index of the last step that ran and had begun by the offset. With steps at 0, 100 and
// 250, an entry at 180 belongs to step 1 and one at exactly 250 to step 2. An entry before every
// step, or an empty list, gives 0.
uint32_t entry_step(std::span<const StepTiming> steps, uint64_t offset_ms) {
    uint32_t found = 0;
    for (size_t i = 0; i < steps.size(); ++i)
        if (!steps[i].not_run && steps[i].offset_ms <= offset_ms) found = static_cast<uint32_t>(i);
    return found;
}

json::Json console_document(const PageCapture& capture, std::span<const StepTiming> steps) {
    std::lock_guard lock(capture.mutex);
    return document(capture.console, capture.console_dropped, steps, console_entry_json);
}

json::Json network_document(const PageCapture& capture, std::span<const StepTiming> steps) {
    std::lock_guard lock(capture.mutex);
    return document(capture.network, capture.network_dropped, steps, network_entry_json);
}

std::optional<CaptureDocuments> capture_documents(const PageCapture* capture, std::span<const StepTiming> steps) {
    if (!capture) return std::nullopt;
    // One lock spans both documents, so they show the same moment. Calling console_document and
    // network_document here would lock the same non-recursive mutex again.
    std::lock_guard lock(capture->mutex);
    return CaptureDocuments{
        document(capture->console, capture->console_dropped, steps, console_entry_json),
        document(capture->network, capture->network_dropped, steps, network_entry_json),
    };
}

json::Json trace_entry_json(const TraceEntry& entry, const FrameMap& frames) {
    json::Json out = trace_entry_fields_json(entry);
    // An entry without a frame gets no "frame" key at all; one whose key is no longer in the map
    // says "dropped".
    if (entry.frame) {
        auto it = frames.find(*entry.frame);
        out["frame"] = it == frames.end() ? json::Json("dropped") : json::Json(it->second);
    }
    return out;
}

json::Json trace_document(std::span<const TraceEntry> entries, uint64_t dropped, const FrameMap& frames) {
    json::Json list = json::Json::array();
    for (const auto& e : entries) list.push_back(trace_entry_json(e, frames));
    return json::Json{{"dropped", dropped}, {"entries", std::move(list)}};
}

std::optional<std::string> console_source_text(std::optional<std::string_view> url, const json::Json& line_number) {
    // Without a URL there is no source text, even when a line number is known.
    if (!url || url->empty()) return std::nullopt;
    std::string text(*url);
    // Only whole, non-negative JSON integers are line numbers.
    if (line_number.is_number_unsigned() || (line_number.is_number_integer() && line_number.get<int64_t>() >= 0)) {
        // The number is raised by one, so 41 is written as ":42". The wider type keeps the largest
        // 64-bit value from wrapping round to 0.
        const unsigned __int128 line = static_cast<unsigned __int128>(line_number.get<uint64_t>()) + 1;
        text += ':';
        text += fmt::format("{}", line);
    }
    return cut_text(text);
}

}  // namespace mendrel::runner
