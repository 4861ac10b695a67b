// Prepared DOM commands of frame resolution.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/page/frames/frame_commands.hpp"

namespace mendrel::runner {
namespace {

using json::Json;


using json::Json;

TEST(CommandHelpers, PreparedDomCommands) {
    auto owner = frame_owner_params("S1", "F1");
    EXPECT_EQ(owner.method, "DOM.getFrameOwner");
    EXPECT_EQ(owner.session, "S1");
    // The comparison is on the written text, so key names and number form are pinned too.
    EXPECT_EQ(json::write(owner.params), R"({"frameId":"F1"})");
    auto node = resolve_node_params("S2", 7, 42);
    EXPECT_EQ(node.method, "DOM.resolveNode");
    EXPECT_EQ(node.session, "S2");
    // Both numbers are plain integers and easy to swap: 7 must land in executionContextId and 42
    // in backendNodeId.
    EXPECT_EQ(json::write(node.params), R"({"backendNodeId":42,"executionContextId":7,"objectGroup":"frames"})");
}

}  // namespace
}  // namespace mendrel::runner
