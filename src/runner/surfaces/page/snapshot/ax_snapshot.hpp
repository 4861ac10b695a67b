#pragma once
// A page snapshot: the accessibility trees of a page's frames turned into
// one compact tree of roles, names, values and states, each child frame's
// content hung under the frame element that shows it. Bounded to 5000 nodes
// and 200 levels whatever the page holds.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace mendrel::runner {

inline constexpr size_t kSnapshotNodeBudget = 5000;
inline constexpr size_t kSnapshotMaxDepth = 200;

// What a frame element shows.
struct FrameHost {
    std::optional<size_t> child_tree;  // the frame's own tree, when read and not blocked
    std::string label;
    std::optional<std::string> blocked;  // why the frame's content is left out
};

// Keyed by (index of the tree holding the frame element, its backendDOMNodeId).
using FrameHostTable = std::map<std::pair<size_t, int64_t>, FrameHost>;

// One frame's accessibility nodes indexed by nodeId, with its root. The
// keys are views of the ids in the node list, which outlives the index.
struct AxTreeIndex {
    std::unordered_map<std::string_view, const json::Json*> nodes;
    const json::Json* root = nullptr;

    explicit AxTreeIndex(const json::Json& node_list);
};

// The main frame's tree read a part at a time: the children of tree 0 that a
// build wanted while they were not read yet (and were not asked for
// already), each with the node that lists it, in the order the build met
// them; at most `limit`, and no more than the nodes the build could still
// show. Children of a text node are never wanted: its inline text boxes show
// nothing.
struct UnreadChildren {
    struct Wanted {
        std::string id;
        std::string parent;
        // Best read with all its siblings: the parent lists few children,
        // and is neither the root nor ignored (an ignored child is read with
        // its own children, and the root's often lead to all of the page).
        bool with_siblings = false;
    };
    size_t limit = 0;
    const std::unordered_set<std::string>* asked = nullptr;
    std::vector<Wanted> ids;
    // The budget left where the build stopped (the nodes it could still show).
    size_t budget_left = 0;
};

// The trees, one `nodes` array of Accessibility.getFullAXTree per frame in
// the page's frame order (the main frame's first), to one snapshot node.
// With `unread`, the main frame's array may be a part of its tree; the
// result is the snapshot of the whole tree once `unread` comes back empty.
json::Json build_snapshot_tree(const std::vector<json::Json>& trees, const FrameHostTable& hosts,
                               UnreadChildren* unread = nullptr);

// One accessibility node to zero or more snapshot nodes (a transparent node
// gives its children). `budget` counts down the nodes still to emit.
std::vector<json::Json> build_snapshot_nodes(const json::Json& node, size_t tree, const std::vector<AxTreeIndex>& trees,
                                             const FrameHostTable& hosts, size_t& budget, size_t depth,
                                             UnreadChildren* unread = nullptr);

}  // namespace mendrel::runner
