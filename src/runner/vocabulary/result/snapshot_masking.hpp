#pragma once
// The masking of a snapshot tree. What a page shows reaches a snapshot in
// pieces: the browser splits a long text into text nodes of its own size,
// and a page builds a text from several nodes and elements, each its own
// node of the tree. So the texts the tree shows are masked as one text, in
// the order it shows them, before each text of the tree is masked alone.

#include <functional>
#include <optional>

#include "core/json.hpp"
#include "runner/mask/secrets.hpp"

namespace mendrel::runner {

// The tree (or a document that holds trees) with every text masked, the
// texts it shows as one text across its nodes: the `name` of each node
// without children and the `value` of each node, in tree order.
json::Json redact_snapshot(const Secrets& secrets, json::Json tree);

// The same for a tree whose masking must end when the run does: none once
// `stop` says so (asked as redact_text_until asks it).
std::optional<json::Json> redact_snapshot_until(const Secrets& secrets, json::Json tree,
                                                const std::function<bool()>& stop);

}  // namespace mendrel::runner
