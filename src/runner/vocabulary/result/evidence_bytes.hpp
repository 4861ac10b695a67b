#pragma once
// The bytes of an evidence item as a run keeps them, by what they are.
//
// A document (a snapshot, the console, the network, the trace) is JSON
// whose every text is masked with the run's secrets: only the document
// masker makes its bytes, from the document's value. An image (a
// screenshot, a frame) is pixels, no text of the run's: saying so is the
// caller's act (EvidenceBytes::image), as an OwnText is. A run keeps an
// item only from these (add_evidence_item), so a document that skipped
// the masking reaches neither the run's result nor an evidence file
// written as the run takes it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "runner/mask/secrets.hpp"

namespace mendrel::runner {

class DocumentMasker;

class EvidenceBytes {
public:
    // A screenshot's or a frame's encoded pixels.
    static EvidenceBytes image(std::string pixels) noexcept { return EvidenceBytes(std::move(pixels)); }

    size_t size() const noexcept { return bytes_.size(); }
    std::string take() && noexcept { return std::move(bytes_); }

private:
    friend class DocumentMasker;
    explicit EvidenceBytes(std::string bytes) noexcept : bytes_(std::move(bytes)) {}

    std::string bytes_;
};

class DocumentMasker {
public:
    // The document with every text masked, as compact JSON (nothing when
    // it cannot be written).
    static EvidenceBytes document(const Secrets& secrets, json::Json document);
    // A snapshot's tree masked (its texts' pieces first, then every text),
    // indented by two blanks per level; none once `stop` says so.
    static std::optional<EvidenceBytes> snapshot_until(const Secrets& secrets, json::Json tree,
                                                       const std::function<bool()>& stop);
};

}  // namespace mendrel::runner
