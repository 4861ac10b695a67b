#include "runner/surfaces/page/snapshot/ax_snapshot.hpp"

#include "core/json_member.hpp"
#include "core/unicode_text.hpp"

namespace mendrel::runner {

using json::Json;
using json::member;

namespace {

// The members of an accessibility node that a build reads, found in one
// pass over the node: a large page's build looks at tens of thousands of
// nodes, each looked up member by member many times otherwise.
struct AxFields {
    const Json* node_id = nullptr;
    const Json* ignored = nullptr;
    const Json* role = nullptr;
    const Json* name = nullptr;
    const Json* value = nullptr;
    const Json* properties = nullptr;
    const Json* child_ids = nullptr;
    const Json* backend = nullptr;

    explicit AxFields(const Json& node) {
        if (!node.is_object()) return;
        for (const auto& [key, v] : node.get_ref<const Json::object_t&>()) {
            if (key == "nodeId")
                node_id = &v;
            else if (key == "ignored")
                ignored = &v;
            else if (key == "role")
                role = &v;
            else if (key == "name")
                name = &v;
            else if (key == "value")
                value = &v;
            else if (key == "properties")
                properties = &v;
            else if (key == "childIds")
                child_ids = &v;
            else if (key == "backendDOMNodeId")
                backend = &v;
        }
    }
};

// The `value` of an accessibility value, when present.
const Json* inner_value(const Json* outer) { return outer ? member(*outer, "value") : nullptr; }

std::string_view inner_text(const Json* outer) {
    const std::string* text = json::string_of(inner_value(outer));
    return text ? std::string_view(*text) : std::string_view();
}

bool transparent_role(std::string_view role) {
    return role.empty() || role == "none" || role == "generic" || role == "LineBreak" || role == "presentation";
}

std::optional<int64_t> backend_node(const Json* backend) {
    auto id = json::int64_of(backend);
    if (id && *id < 0) return std::nullopt;
    return id;
}

void apply_properties(const Json* props, std::string_view role, Json& out) {
    if (!props || !props->is_array()) return;
    for (const auto& p : *props) {
        const Json* n = member(p, "name");
        const Json* v = inner_value(member(p, "value"));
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
            if (name == "expanded") out["expanded"] = false;
        } else if (v->is_string()) {
            const std::string& text = v->get_ref<const std::string&>();
            if (name == "url" && role == "link" && !text.empty()) out["url"] = text;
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
    return unread.ids.size() >= unread.limit || (!unread.ids.empty() && unread.ids.size() >= budget);
}

}  // namespace

AxTreeIndex::AxTreeIndex(const Json& node_list) {
    if (!node_list.is_array()) return;
    nodes.reserve(node_list.size());
    for (const auto& node : node_list) {
        if (const std::string* id = json::string_member(node, "nodeId")) nodes[*id] = &node;
        if (!root && node.is_object() && !node.contains("parentId")) root = &node;
    }
    if (!root && !node_list.empty()) root = &node_list[0];
}

std::vector<Json> build_snapshot_nodes(const Json& node, size_t tree, const std::vector<AxTreeIndex>& trees,
                                       const FrameHostTable& hosts, size_t& budget, size_t depth,
                                       UnreadChildren* unread) {
    if (depth > kSnapshotMaxDepth || budget == 0) return {};
    // Enough is known of what to read next: the rest of this build is moot.
    if (unread && unread_full(*unread, budget)) return {};
    const AxFields fields(node);
    const std::string_view role = inner_text(fields.role);
    if (role == "InlineTextBox") return {};
    const bool ignored = fields.ignored && fields.ignored->is_boolean() && fields.ignored->get<bool>();

    std::vector<Json> children;
    if (const Json* ids = fields.child_ids; ids && ids->is_array()) {
        const bool wants = unread && tree == 0 && role != "StaticText";
        const bool few = ids->size() <= kFewChildren && depth > 0 && !ignored;
        const std::string* self = json::string_of(fields.node_id);
        for (const auto& id : *ids) {
            // Nothing is left to show, or enough is known of what to read
            // next: no later child gives a node or is wanted.
            if (budget == 0 || (unread && unread_full(*unread, budget))) break;
            if (!id.is_string()) continue;
            const std::string& child_id = id.get_ref<const std::string&>();
            auto it = trees[tree].nodes.find(child_id);
            if (it == trees[tree].nodes.end()) {
                // A child the build would not enter (nothing is left to show,
                // or it is too deep) is not wanted either.
                if (wants && budget > 0 && depth + 1 <= kSnapshotMaxDepth && !unread_full(*unread, budget) &&
                    !(unread->asked && unread->asked->contains(child_id)) && self)
                    unread->ids.push_back({child_id, *self, few});
                continue;
            }
            for (auto& c : build_snapshot_nodes(*it->second, tree, trees, hosts, budget, depth + 1, unread))
                children.push_back(std::move(c));
        }
    }

    const FrameHost* host = nullptr;
    if (auto backend = backend_node(fields.backend))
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

    std::string name = unicode::collapse_white_space(inner_text(fields.name));
    if (!host && (ignored || (transparent_role(role) && name.empty()))) return children;

    if (budget > 0) --budget;
    std::vector<Json> shown;
    if (role == "StaticText") {
        if (name.empty()) return {};
        Json text = Json::object();
        text["role"] = "text";
        text["name"] = std::move(name);
        shown.push_back(std::move(text));
        return shown;
    }

    Json out = Json::object();
    out["role"] = role.empty() || (host && ignored) ? std::string("Iframe") : std::string(role);
    if (host) {
        if (host->blocked)
            out["blocked"] = *host->blocked;
        else
            out["frame"] = host->label;
    }
    if (const Json* v = inner_value(fields.value); v && !v->is_null()) {
        std::string text = v->is_string() ? v->get<std::string>() : json::write(*v);
        if (!text.empty()) out["value"] = std::move(text);
    }
    apply_properties(fields.properties, role, out);
    if (children.size() == 1) {
        const std::string* child_role = json::string_member(children[0], "role");
        const std::string* child_name = json::string_member(children[0], "name");
        if (child_role && *child_role == "text" && child_name && *child_name == name) children.clear();
    }
    if (!name.empty()) out["name"] = std::move(name);
    if (!children.empty()) out["children"] = std::move(children);
    shown.push_back(std::move(out));
    return shown;
}

Json build_snapshot_tree(const std::vector<Json>& trees, const FrameHostTable& hosts, UnreadChildren* unread) {
    std::vector<AxTreeIndex> indexes;
    indexes.reserve(trees.size());
    for (const auto& t : trees) indexes.emplace_back(t);
    if (indexes.empty() || !indexes[0].root) return Json{{"role", "RootWebArea"}};
    size_t budget = kSnapshotNodeBudget;
    auto nodes = build_snapshot_nodes(*indexes[0].root, 0, indexes, hosts, budget, 0, unread);
    if (unread) unread->budget_left = budget;
    if (nodes.size() == 1) return std::move(nodes[0]);
    Json children = Json::array();
    for (auto& n : nodes) children.push_back(std::move(n));
    return Json{{"role", "RootWebArea"}, {"children", std::move(children)}};
}

}  // namespace mendrel::runner
