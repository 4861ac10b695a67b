/*
 * Sets the object scan's allowance from the file size and reports bounds that stopped a read. The
 * code that spends a counter also checks it and calls hit(), which sets a flag that was_hit()
 * reads back.
 */
#include "runner/engines/pdf/budget.hpp"

#include <limits>

#include "core/log_event.hpp"

namespace mendrel::runner::pdf {

// Saturates, since a wrapped product would give a huge size a tiny allowance.
PdfBudget::PdfBudget(uint64_t file_size)
    : scan_left(file_size > std::numeric_limits<uint64_t>::max() / kScanWalkFactor
                    ? std::numeric_limits<uint64_t>::max()
                    : file_size * kScanWalkFactor) {}

void PdfBudget::hit(Bound bound) {
    // The enum value is the index, so a further Bound needs a larger hit_.
    bool& seen = hit_[static_cast<size_t>(bound)];
    if (seen) return;
    seen = true;
    log_event(spdlog::level::warn, "mdr_runner::pdf", "a bound stopped part of a PDF read",
              {{"bound", OwnText(bound_text(bound))}});
}

std::string_view bound_text(Bound bound) {
    switch (bound) {
        case Bound::FlateDocument: return "16 MiB of Flate output per document";
        case Bound::FlateStream: return "4 MiB of Flate output per stream";
        case Bound::ScanWalk: return "object scan walks of 32 times the file size";
        case Bound::ContentWork: return "64 MiB of content tokenized per document";
        case Bound::CmapMappings: return "1048576 CMap mappings per document";
        case Bound::CmapText: return "16 MiB of CMap text per document";
    }
    return "unknown";
}

}  // namespace mendrel::runner::pdf
