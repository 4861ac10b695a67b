#include "runner/page/frames/frame_commands.hpp"

namespace mendrel::runner {

PreparedCommand frame_owner_params(std::string session, std::string_view frame_id) {
    return {"DOM.getFrameOwner", json::Json{{"frameId", std::string(frame_id)}}, std::move(session)};
}

PreparedCommand resolve_node_params(std::string session, int64_t context_id, int64_t backend_node_id) {
    return {"DOM.resolveNode",
            json::Json{{"backendNodeId", backend_node_id},
                       {"executionContextId", context_id},
                       {"objectGroup", kFramesObjectGroup}},
            std::move(session)};
}

}  // namespace mendrel::runner
