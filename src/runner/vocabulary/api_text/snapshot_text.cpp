#include "runner/vocabulary/api_text/snapshot_text.hpp"

#include <array>

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/utf8.hpp"

namespace mendrel::runner {

namespace {

// Roles that keep their key even without a name: a selector can still
// address them by role alone.
constexpr std::array<std::string_view, 23> kUnnamedRoles = {
    "tab",      "link",     "edit",      "radio",      "button",     "option",      "switch",     "slider",
    "textbox",  "listbox",  "tabitem",   "spinner",    "checkbox",   "combobox",    "menuitem",   "listitem",
    "treeitem", "dataitem", "searchbox", "hyperlink",  "spinbutton", "radiobutton", "splitbutton"};

}  // namespace

std::optional<SnapshotKey> snapshot_match_key(const json::Json& node) {
    const std::string* role = json::string_member(node, "role");
    if (!role || *role == "text") return std::nullopt;
    const std::string* name = json::string_member(node, "name");
    std::string n = name ? *name : std::string();
    if (n.empty()) {
        bool kept = false;
        for (auto r : kUnnamedRoles) kept = kept || r == *role;
        if (!kept) return std::nullopt;
    }
    return SnapshotKey{*role, std::move(n)};
}

void count_snapshot_keys(const json::Json& node, SnapshotCounts& counts) {
    if (auto key = snapshot_match_key(node)) ++counts[*key];
    const json::Json* children = json::member(node, "children");
    if (children && children->is_array())
        for (const auto& child : *children) count_snapshot_keys(child, counts);
}

std::string snapshot_quote(std::string_view text) {
    constexpr size_t kMaxChars = 160;
    size_t pos = 0;
    size_t chars = 0;
    while (pos < text.size() && chars < kMaxChars) {
        size_t at = pos;
        // A byte that starts no character counts as one.
        if (!utf8::decode(text, pos)) pos = at + 1;
        ++chars;
    }
    std::string cut(text.substr(0, pos));
    if (pos < text.size()) cut += "\u2026";
    std::string out;
    json::write_string(out, cut);
    return out;
}

void render_snapshot_node(const json::Json& node, size_t depth, const SnapshotCounts& counts, std::string& out,
                          size_t& omitted) {
    const json::Json* children = json::member(node, "children");
    bool has_children = children && children->is_array();
    if (out.size() > kSnapshotTextLimit) {
        ++omitted;
        if (has_children)
            for (const auto& child : *children) render_snapshot_node(child, depth + 1, counts, out, omitted);
        return;
    }
    std::string line(depth * 2, ' ');
    const std::string* role = json::string_member(node, "role");
    line += "- ";
    line += role ? *role : std::string("?");
    if (const std::string* name = json::string_member(node, "name"); name && !name->empty()) {
        line += ' ';
        line += snapshot_quote(*name);
    }
    if (auto key = snapshot_match_key(node); key && !counts.empty()) {
        auto it = counts.find(*key);
        if (it != counts.end() && it->second > 1) line += fmt::format(" ({} matches)", it->second);
    }
    if (const std::string* frame = json::string_member(node, "frame"))
        line += fmt::format(" [frame {}]", snapshot_quote(*frame));
    if (const std::string* blocked = json::string_member(node, "blocked")) line += fmt::format(" [blocked: {}]", *blocked);
    if (const json::Json* level = json::member(node, "level");
        level && level->is_number_integer() && (level->is_number_unsigned() || level->get<int64_t>() >= 0))
        line += fmt::format(" level={}", level->get<uint64_t>());
    if (const std::string* value = json::string_member(node, "value"))
        line += fmt::format(" value={}", snapshot_quote(*value));
    for (const char* key : {"checked", "pressed"}) {
        if (const std::string* state = json::string_member(node, key)) {
            if (*state == "true")
                line += fmt::format(" {}", key);
            else
                line += fmt::format(" {}={}", key, *state);
        }
    }
    if (const json::Json* expanded = json::member(node, "expanded"); expanded && expanded->is_boolean())
        line += expanded->get<bool>() ? " expanded" : " collapsed";
    for (const char* key : {"disabled", "focused", "selected", "required", "invalid"}) {
        if (json::true_member(node, key)) {
            line += ' ';
            line += key;
        }
    }
    if (const std::string* url = json::string_member(node, "url")) line += fmt::format(" url={}", snapshot_quote(*url));
    if (const std::string* id = json::string_member(node, "automationId"))
        line += fmt::format(" automationId={}", snapshot_quote(*id));
    out += line;
    out += '\n';
    if (has_children)
        for (const auto& child : *children) render_snapshot_node(child, depth + 1, counts, out, omitted);
}

std::string print_ui_tree(const json::Json& tree) {
    SnapshotCounts counts;
    count_snapshot_keys(tree, counts);
    std::string out;
    size_t omitted = 0;
    const std::string* role = json::string_member(tree, "role");
    if (role && (*role == "RootWebArea" || *role == "application")) {
        const json::Json* children = json::member(tree, "children");
        if (children && children->is_array())
            for (const auto& child : *children) render_snapshot_node(child, 0, counts, out, omitted);
    } else {
        render_snapshot_node(tree, 0, counts, out, omitted);
    }
    if (omitted > 0) out += fmt::format("\u2026 snapshot cut: {} more elements\n", omitted);
    if (out.empty()) out = "(empty page)\n";
    return out;
}

}  // namespace mendrel::runner
