#pragma once
// Snapshot trees (page accessibility snapshots and desktop trees) as
// indented text: one line per node, the role first, then the quoted name,
// the match count and the node's states. The text stops growing at 48 KiB;
// the nodes left out are counted.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace mendrel::runner {

// (role, name) of a node that a selector could match.
using SnapshotKey = std::pair<std::string, std::string>;
using SnapshotCounts = std::map<SnapshotKey, size_t>;

// Output text size after which nodes are counted instead of rendered.
inline constexpr size_t kSnapshotTextLimit = 49152;

// The key of a node: none for a node without a string role, for a text
// node, and for an unnamed node whose role is not an interactive one.
std::optional<SnapshotKey> snapshot_match_key(const json::Json& node);

// Adds one per key of the node and its descendants, depth first.
void count_snapshot_keys(const json::Json& node, SnapshotCounts& counts);

// The text cut to 160 characters ("…" appended when cut) as a JSON string
// literal.
std::string snapshot_quote(std::string_view text);

// Appends the node's line and its subtree's lines, `depth` levels deep.
void render_snapshot_node(const json::Json& node, size_t depth, const SnapshotCounts& counts, std::string& out,
                          size_t& omitted);

// The whole tree as text, ending with the count of the nodes cut; an empty
// tree reads "(empty page)".
std::string print_ui_tree(const json::Json& tree);

}  // namespace mendrel::runner
