#pragma once
// Small helpers of the page and form code: prepared DOM commands of frame
// resolution, a hexadecimal SHA-256, option lists for messages and a
// normalized text comparison. (Runner notes: page/capture_records.hpp.)

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace mendrel::runner {

// A DevTools command ready to send on a page's session.
struct PreparedCommand {
    std::string method;
    json::Json params;
    std::string session;
    bool operator==(const PreparedCommand&) const = default;
};

// "DOM.getFrameOwner" with `frameId`.
PreparedCommand frame_owner_params(std::string session, std::string_view frame_id);
// "DOM.resolveNode" with `backendNodeId`, `executionContextId` and the
// object group "frames" (released as one group later).
PreparedCommand resolve_node_params(std::string session, int64_t context_id, int64_t backend_node_id);

inline constexpr const char* kFramesObjectGroup = "frames";

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// At most 20 string items of a JSON array, each a JSON string literal,
// joined by ", "; "none" when there is none.
std::string quote_string_list(const json::Json& value);

// Runs of whitespace made one blank, the ends trimmed, lower-cased.
std::string normalize_text(std::string_view text);
bool same_normalized_text(std::string_view a, std::string_view b);

}  // namespace mendrel::runner
