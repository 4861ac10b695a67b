/*
 * Masks JSON documents with the run's secrets and only then writes them as text, so the bytes kept
 * as evidence come from the masked value.
 */
#include "runner/vocabulary/result/evidence_bytes.hpp"

#include "runner/vocabulary/result/result_json.hpp"
#include "runner/vocabulary/result/snapshot_masking.hpp"
#include "runner/vocabulary/result/trace.hpp"

namespace mendrel::runner {

EvidenceBytes DocumentMasker::document(const Secrets& secrets, json::Json document) {
    json::Json masked = redact_json(secrets, std::move(document));
    try {
        return EvidenceBytes(json::write(masked));
    } catch (const std::exception&) {
        // A document that cannot be written becomes an empty item instead of an exception.
        return EvidenceBytes(std::string());
    }
}

std::optional<EvidenceBytes> DocumentMasker::snapshot_until(const Secrets& secrets, json::Json tree,
                                                            const std::function<bool()>& stop) {
    auto masked = redact_snapshot_until(secrets, std::move(tree), stop);
    // A stopped masking yields no bytes, not a partly masked tree.
    if (!masked) return std::nullopt;
    return EvidenceBytes(indent_json_text(json::write(*masked)));
}

}  // namespace mendrel::runner
