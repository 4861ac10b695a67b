#pragma once
// A page's frames as one immutable snapshot, the runner's isolated world in
// each frame, evaluation there, and element location by selector.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/vocabulary/selector/selector.hpp"

namespace mendrel::runner {

// The name of the runner's isolated world in every frame.
inline constexpr const char* kWorldName = "mendrel";

struct FrameRecord {
    std::optional<int64_t> owner_node;  // backend node id of the owner element
    std::string id;
    std::string session_id;
    std::string title;
    std::string name;
    std::string url;    // without query or fragment
    std::string label;  // empty for the main frame
    std::optional<std::string> parent_id;
    std::optional<std::string> blocked_host;
    uint32_t depth = 0;
    bool own_session = true;
};

struct FrameSnapshot {
    std::vector<FrameRecord> frames;      // depth-first from the main frame
    std::vector<FrameRecord> searchable;  // the first 32 unblocked frames
    uint64_t generation = 0;

    // The first entry of `frames` with this id.
    const FrameRecord* find(const std::string& frame_id) const;
};

// An element a selector designates, addressed in its frame's isolated world.
struct ElementHandle {
    std::string object_id;
    std::string session_id;
    std::string frame_id;
    std::optional<std::string> frame_label;  // child frames only
    bool visible = true;
};

// One frame while the frame trees are read, keyed by frame id.
struct FrameNode {
    std::string session_id;  // of the tree the frame was first seen in
    std::string url;
    std::vector<std::string> children;  // frame ids, no duplicates
    std::optional<std::string> parent_id;
};
using FrameMap = std::map<std::string, FrameNode>;

// Reads one node of a Page.getFrameTree answer and everything below it;
// the node's frame id, absent when the node has none.
std::optional<std::string> read_frame_node(const json::Json& node, const std::string& session_id, FrameMap& map);
// The text before its first "?" or "#".
std::string url_without_query(std::string_view url);
// Builds a snapshot stamped with `generation`. Never fails: what a failed
// command would have added is left out.
boost::asio::awaitable<FrameSnapshot> frame_tree(const Page& page, uint64_t generation);

// The page's frames: the cached snapshot while the frames are unchanged and
// `refresh` is off, else one read anew. Never fails.
boost::asio::awaitable<std::shared_ptr<const FrameSnapshot>> resolve_frame(const Page& page, bool refresh);

// The execution context id of the runner's isolated world in a frame.
boost::asio::awaitable<FrameResult<int64_t>> isolated_world(const Page& page, std::string frame_id,
                                                           std::string session_id);
void forget_world(const Page& page, const std::string& frame_id);

// Runtime.evaluate in the frame's isolated world; the answer's whole result
// object (which may hold exceptionDetails).
boost::asio::awaitable<FrameResult<json::Json>> frame_evaluate(const Page& page, const FrameRecord& frame,
                                                               std::string expression, bool by_value);

ElementHandle make_element_handle(const FrameRecord& frame, std::string object_id, bool visible);

// One element of the page for a browser selector: an element, nothing when
// none matches, or a step error.
boost::asio::awaitable<StepResult<std::optional<ElementHandle>>> locate_element(const Page& page,
                                                                                const Selector& selector);

}  // namespace mendrel::runner
