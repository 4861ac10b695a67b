#include "runner/vocabulary/result/snapshot_masking.hpp"

#include <string>
#include <vector>

#include "runner/mask/text_pieces.hpp"
#include "runner/vocabulary/result/trace.hpp"

namespace mendrel::runner {

using json::Json;

namespace {

// The texts a node shows, in tree order: a node's own value, its name
// where no child shows it, then what its children show. An object that is
// no node (a document holding a tree) is looked through.
void shown_texts(Json& value, std::vector<std::string*>& out) {
    if (value.is_array()) {
        for (auto& item : value) shown_texts(item, out);
        return;
    }
    if (!value.is_object()) return;
    if (!value.contains("role")) {
        for (auto& [key, member] : value.items()) shown_texts(member, out);
        return;
    }
    auto children = value.find("children");
    const bool has_children = children != value.end() && children->is_array() && !children->empty();
    if (auto name = value.find("name"); !has_children && name != value.end() && name->is_string())
        out.push_back(&name->get_ref<std::string&>());
    if (auto v = value.find("value"); v != value.end() && v->is_string()) out.push_back(&v->get_ref<std::string&>());
    if (has_children) shown_texts(*children, out);
}

}  // namespace

Json redact_snapshot(const Secrets& secrets, Json tree) {
    if (secrets.masks_nothing()) return tree;
    std::vector<std::string*> texts;
    shown_texts(tree, texts);
    redact_pieces_in_place(secrets, texts);
    return redact_json(secrets, std::move(tree));
}

std::optional<Json> redact_snapshot_until(const Secrets& secrets, Json tree, const std::function<bool()>& stop) {
    if (secrets.masks_nothing()) return tree;
    std::vector<std::string*> texts;
    shown_texts(tree, texts);
    if (!redact_pieces_in_place(secrets, texts, &stop)) return std::nullopt;
    return redact_json_until(secrets, std::move(tree), stop);
}

}  // namespace mendrel::runner
