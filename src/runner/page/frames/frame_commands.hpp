#pragma once
// Prepared DOM commands of frame resolution: built here, sent by the caller
// on the page's session.

#include <cstdint>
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

}  // namespace mendrel::runner
