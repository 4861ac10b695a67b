#pragma once
// What one document's read may spend: decompressed stream bytes, walks of
// the object scan, bytes of content tokenized, CMap mappings and their text.
// Each bound that stops a part of the read logs one warning per document.

#include <array>
#include <cstdint>
#include <string_view>

namespace mendrel::runner::pdf {

inline constexpr uint64_t kFlateDocumentLimit = 16777216;  // all Flate output of a document
inline constexpr uint64_t kFlateStreamLimit = 4194304;     // one Flate step
inline constexpr uint64_t kUnfilteredStreamLimit = 4194304;
inline constexpr uint64_t kContentWorkLimit = 64ull << 20;  // content bytes tokenized, form re-entries included
inline constexpr uint64_t kScanWalkFactor = 32;             // object scan walks, times the file size
inline constexpr uint64_t kCmapMappingLimit = 1048576;
// The text all CMap mappings of a document hold together: a range maps up to
// 4097 codes, each to a copy of its (possibly long) destination.
inline constexpr uint64_t kCmapTextLimit = 16ull << 20;

enum class Bound : uint8_t {
    FlateDocument,
    FlateStream,
    ScanWalk,
    ContentWork,
    CmapMappings,
    CmapText,
};

class PdfBudget {
public:
    // Without a file size the scan's walks are not bounded.
    PdfBudget() = default;
    // The scan may walk 32 times the file size.
    explicit PdfBudget(uint64_t file_size);

    // Running total of Flate output kept for this document.
    uint64_t flate_total = 0;
    // Bytes the object scan may still walk through unclosed constructs.
    uint64_t scan_left = UINT64_MAX;
    // Content bytes the interpreter may still tokenize.
    uint64_t work_left = kContentWorkLimit;
    uint64_t cmap_mappings = 0;
    uint64_t cmap_text = 0;

    // Logs the bound's warning the first time it stops something.
    void hit(Bound bound);
    bool was_hit(Bound bound) const { return hit_[static_cast<size_t>(bound)]; }

private:
    std::array<bool, 6> hit_{};
};

// The bound as the warning names it.
std::string_view bound_text(Bound bound);

}  // namespace mendrel::runner::pdf
