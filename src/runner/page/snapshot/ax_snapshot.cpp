/*
 * Turns raw accessibility node lists, one per document, into the nested JSON tree of a snapshot.
 * Each list is first indexed by node id, then a recursive walk from the root of tree 0 builds the
 * children before their parent and drops or folds away nodes that carry nothing to show. Where a
 * node hosts a frame, the walk continues in that frame's own tree. One node budget is shared by
 * reference across the whole walk, frames included. On a partial build the walk also collects the
 * ids of children that are listed but not yet read, and stops early once it has enough.
 */
#include "runner/page/snapshot/ax_snapshot.hpp"

#include "core/json_member.hpp"
#include "core/unicode_text.hpp"

namespace mendrel::runner {

using json::Json;
using json::member;

namespace {

// `/<name>/value` of a node, when present.
const Json* inner_value(const Json& node, const char* name) {
    const Json* outer = member(node, name);
    return outer ? member(*outer, "value") : nullptr;
}

// The view points into `node`, so it is valid only as long as that JSON is. A missing or
// non-string value reads as empty text.
std::string_view inner_text(const Json& node, const char* name) {
    const std::string* text = json::string_of(inner_value(node, name));
    return text ? std::string_view(*text) : std::string_view();
}

// Roles that say nothing by themselves. A node with one of them is replaced by its children unless
// it has a name or hosts a frame.
bool transparent_role(std::string_view role) {
    return role.empty() || role == "none" || role == "generic" || role == "LineBreak" || role == "presentation";
}

std::optional<int64_t> backend_node(const Json& node) {
    auto id = json::int64_member(node, "backendDOMNodeId");
    // A negative id counts as no id, so such a node is never looked up as a frame host.
    if (id && *id < 0) return std::nullopt;
    return id;
}

void apply_properties(const Json& node, std::string_view role, Json& out) {
    const Json* props = member(node, "properties");
    if (!props || !props->is_array()) return;
    for (const auto& p : *props) {
        const Json* n = member(p, "name");
        // A property's name is a plain string but its value is wrapped once more, as in {"name":
        // "checked", "value": {"value": "mixed"}}.
        const Json* v = inner_value(p, "value");
        if (!n || !n->is_string() || !v) continue;
        const std::string& name = n->get_ref<const std::string&>();
        const bool marks_true = name == "expanded" || name == "disabled" || name == "selected" || name == "required" ||
                                name == "focused" || name == "invalid";
        const bool tristate = name == "checked" || name == "pressed";
        if (name == "level" && v->is_number()) {
            out["level"] = *v;
        } else if (v->is_boolean() && v->get<bool>()) {
            if (marks_true) out[name] = true;
            if (tristate) out[name] = "true";
        } else if (v->is_boolean()) {
            // False flags are left out to keep the tree small, but a false "expanded" is written
            // because it tells a collapsed element from one that cannot expand.
            if (name == "expanded") out["expanded"] = false;
        } else if (v->is_string()) {
            const std::string& text = v->get_ref<const std::string&>();
            if (name == "url" && role == "link" && !text.empty()) out["url"] = text;
            // "checked" and "pressed" are always written as strings, since besides "true" they can
            // hold a third state such as "mixed".
            if (tristate && text != "false") out[name] = text;
        }
    }
}

// Whether a partial build has found all it should read next: its limit, or
// as many unread nodes as it could still show (each shows one node or more,
// mostly; a wrong guess costs a round, not a node of the snapshot).
// A node listing no more children than this has them read in one go.
constexpr size_t kFewChildren = 8;

bool unread_full(const UnreadChildren& unread, size_t budget) {
    // With a limit of 50 and a budget of 3, the third unread id already makes this true. A spent
    // budget with no ids collected does not.
    return unread.ids.size() >= unread.limit || (!unread.ids.empty() && unread.ids.size() >= budget);
}

}  // namespace

// The index keeps pointers into `node_list`, so the list must outlive it and stay unchanged. If an
// id occurs twice, the later node wins.
AxTreeIndex::AxTreeIndex(const Json& node_list) {
    if (!node_list.is_array()) return;
    nodes.reserve(node_list.size());
    for (const auto& node : node_list) {
        if (const std::string* id = json::string_member(node, "nodeId")) nodes[*id] = &node;
        if (!root && node.is_object() && !node.contains("parentId")) root = &node;
    }
    // When every node names a parent, the first one stands in as the root.
    if (!root && !node_list.empty()) root = &node_list[0];
}

std::vector<Json> build_snapshot_nodes(const Json& node, size_t tree, const std::vector<AxTreeIndex>& trees,
                                       const FrameHostTable& hosts, size_t& budget, size_t depth,
                                       UnreadChildren* unread) {
    // Both recursive calls add one to `depth`, so this check also ends a walk whose child ids or
    // frames lead back to themselves.
    if (depth > kSnapshotMaxDepth || budget == 0) return {};
    // Enough is known of what to read next: the rest of this build is moot.
    if (unread && unread_full(*unread, budget)) return {};
    const std::string_view role = inner_text(node, "role");
    if (role == "InlineTextBox") return {};

    std::vector<Json> children;
    if (const Json* ids = member(node, "childIds"); ids && ids->is_array()) {
        // Unread children are collected for the top document only. Those of a StaticText are not
        // wanted, as its children are thrown away below.
        const bool wants = unread && tree == 0 && role != "StaticText";
        const bool few = ids->size() <= kFewChildren && depth > 0 && !json::true_member(node, "ignored");
        for (const auto& id : *ids) {
            if (!id.is_string()) continue;
            auto it = trees[tree].nodes.find(id.get_ref<const std::string&>());
            if (it == trees[tree].nodes.end()) {
                // A child the build would not enter (nothing is left to show,
                // or it is too deep) is not wanted either.
                if (wants && budget > 0 && depth + 1 <= kSnapshotMaxDepth && !unread_full(*unread, budget) &&
                    !(unread->asked && unread->asked->contains(id.get<std::string>())))
                    if (const std::string* parent = json::string_member(node, "nodeId"))
                        unread->ids.push_back({id.get<std::string>(), *parent, few});
                continue;
            }
            // Children draw on the budget in document order, so when it runs out the later parts
            // of the page are the ones missing.
            for (auto& c : build_snapshot_nodes(*it->second, tree, trees, hosts, budget, depth + 1, unread))
                children.push_back(std::move(c));
        }
    }

    const FrameHost* host = nullptr;
    // The key pairs the tree's index with the node id, so equal ids in two documents do not get
    // mixed up.
    if (auto backend = backend_node(node))
        if (auto it = hosts.find({tree, *backend}); it != hosts.end()) host = &it->second;
    if (host && host->child_tree && *host->child_tree < trees.size() && trees[*host->child_tree].root) {
        size_t child = *host->child_tree;
        for (auto& c : build_snapshot_nodes(*trees[child].root, child, trees, hosts, budget, depth + 1, unread)) {
            // The frame's document shows as the frame element's content.
            if (c.value("role", Json()) == "RootWebArea") {
                if (c.contains("children") && c["children"].is_array())
                    for (auto& g : c["children"]) children.push_back(std::move(g));
            } else {
                children.push_back(std::move(c));
            }
        }
    }

    const bool ignored = json::true_member(node, "ignored");
    const std::string name = unicode::collapse_white_space(inner_text(node, "name"));
    // A dropped node hands its children up to its parent, so text inside an unnamed "generic"
    // stays visible. A frame host is kept even when ignored.
    if (!host && (ignored || (transparent_role(role) && name.empty()))) return children;

    // The children have been counted by now and may have used up the budget. The node is shown all
    // the same, so that they keep their parent, and the total can therefore exceed the budget
    // slightly.
    if (budget > 0) --budget;
    if (role == "StaticText") {
        if (name.empty()) return {};
        return {Json{{"role", "text"}, {"name", name}}};
    }

    Json out = Json::object();
    out["role"] = role.empty() || (host && ignored) ? std::string("Iframe") : std::string(role);
    if (!name.empty()) out["name"] = name;
    if (host) {
        if (host->blocked)
            out["blocked"] = *host->blocked;
        else
            out["frame"] = host->label;
    }
    if (const Json* v = inner_value(node, "value"); v && !v->is_null()) {
        // A value that is not a string is shown as its JSON text, so the number 5 becomes "5".
        std::string text = v->is_string() ? v->get<std::string>() : json::write(*v);
        if (!text.empty()) out["value"] = std::move(text);
    }
    apply_properties(node, role, out);
    // A button named "Save" whose only child is the text "Save" would say it twice, so the child
    // goes.
    if (children.size() == 1) {
        const std::string* child_role = json::string_member(children[0], "role");
        const std::string* child_name = json::string_member(children[0], "name");
        if (child_role && *child_role == "text" && child_name && *child_name == name) children.clear();
    }
    if (!children.empty()) out["children"] = std::move(children);
    return {std::move(out)};
}

// The position of a list in `trees` is what a host's `child_tree` refers to, so the order matters
// and the main document must come first.
Json build_snapshot_tree(const std::vector<Json>& trees, const FrameHostTable& hosts, UnreadChildren* unread) {
    std::vector<AxTreeIndex> indexes;
    indexes.reserve(trees.size());
    for (const auto& t : trees) indexes.emplace_back(t);
    if (indexes.empty() || !indexes[0].root) return Json{{"role", "RootWebArea"}};
    size_t budget = kSnapshotNodeBudget;
    auto nodes = build_snapshot_nodes(*indexes[0].root, 0, indexes, hosts, budget, 0, unread);
    if (unread) unread->budget_left = budget;
    // A single node is returned as it is. None or several, as when the root itself was folded
    // away, are wrapped in a new root.
    if (nodes.size() == 1) return std::move(nodes[0]);
    Json children = Json::array();
    for (auto& n : nodes) children.push_back(std::move(n));
    return Json{{"role", "RootWebArea"}, {"children", std::move(children)}};
}

}  // namespace mendrel::runner
