#include "desktop/worker/sap.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "desktop/ui/text_match.hpp"
#include "desktop/ui/window_facts.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

namespace {

bool same_ascii(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

bool is_edit_like_role(std::string_view role) {
    for (std::string_view r : {"edit", "menu", "button", "tabitem", "checkbox", "combobox", "radiobutton"})
        if (r == role) return true;
    return false;
}

// The name an element shows: for a password field its name, for an edit its
// name before its text, for others their text before their name.
std::string shown_name(const SapNode& node, std::string_view role) {
    if (node.is_password()) return trimmed(node.name);
    const std::string name = trimmed(node.name), text = trimmed(node.text);
    if (role == "edit") return name.empty() ? text : name;
    return text.empty() ? name : text;
}

DispatchRef as_object(std::optional<Variant>&& v) {
    if (!v || v->type != Variant::Type::Dispatch || !v->dispatch) return nullptr;
    return std::move(v->dispatch);
}

}  // namespace

bool SapNode::is_password() const { return same_ascii(type, "GuiPasswordField"); }

bool is_sap_gui_program(std::string_view image_path) {
    const size_t slash = image_path.find_last_of("\\/");
    const std::string file = ascii_lower(slash == std::string_view::npos ? image_path : image_path.substr(slash + 1));
    return file == "sapgui.exe" || file == "saplogon.exe" || file == "saplgpad.exe";
}

// ---- dispatch layer ----

std::optional<pd::DISPID> sap_dispid(const DispatchRef& object, std::string_view name) {
    if (!object) return std::nullopt;
    pd::DISPID id = pd::DISPID_UNKNOWN;
    if (pd::failed(object->get_ids_of_names(name, id)) || id == pd::DISPID_UNKNOWN) return std::nullopt;
    return id;
}

std::optional<Variant> sap_get(const DispatchRef& object, std::string_view name) {
    auto id = sap_dispid(object, name);
    if (!id) return std::nullopt;
    Variant result;
    if (pd::failed(object->invoke(*id, pd::DISPATCH_PROPERTYGET, {}, {}, &result))) return std::nullopt;
    return result;
}

std::optional<std::string> sap_get_text(const DispatchRef& object, std::string_view name) {
    auto v = sap_get(object, name);
    std::string out;
    if (!v || pd::failed(pd::variant_to_string(*v, out))) return std::nullopt;
    return out;
}

std::optional<int32_t> sap_get_i32(const DispatchRef& object, std::string_view name) {
    auto v = sap_get(object, name);
    int32_t out = 0;
    if (!v || pd::failed(pd::variant_to_int32(*v, out))) return std::nullopt;
    return out;
}

std::optional<bool> sap_get_bool(const DispatchRef& object, std::string_view name) {
    auto v = sap_get(object, name);
    bool out = false;
    if (!v || pd::failed(pd::variant_to_boolean(*v, out))) return std::nullopt;
    return out;
}

DispatchRef sap_get_object(const DispatchRef& object, std::string_view name) { return as_object(sap_get(object, name)); }

bool sap_put(const DispatchRef& object, std::string_view name, Variant value) {
    auto id = sap_dispid(object, name);
    if (!id) return false;
    return !pd::failed(object->invoke(*id, pd::DISPATCH_PROPERTYPUT, {std::move(value)}, {pd::DISPID_PROPERTYPUT}, nullptr));
}

std::optional<Variant> sap_call(const DispatchRef& object, std::string_view name, const std::vector<Variant>& args) {
    auto id = sap_dispid(object, name);
    if (!id) return std::nullopt;
    Variant result;
    if (pd::failed(object->invoke(*id, pd::DISPATCH_METHOD | pd::DISPATCH_PROPERTYGET, args, {}, &result)))
        return std::nullopt;
    return result;
}

DispatchRef sap_call_object(const DispatchRef& object, std::string_view name, const std::vector<Variant>& args) {
    return as_object(sap_call(object, name, args));
}

bool sap_run(const DispatchRef& object, std::string_view name) {
    auto id = sap_dispid(object, name);
    if (!id) return false;
    return !pd::failed(object->invoke(*id, pd::DISPATCH_METHOD, {}, {}, nullptr));
}

DispatchRef sap_find_by_id(const DispatchRef& session, const std::string& sap_id) {
    return sap_call_object(session, "FindById", {Variant::text(sap_id)});
}

// ---- session ----

DispatchRef sap_first_session(pd::Desktop& desktop) {
    pd::RunningObjectTable rot(desktop);
    std::vector<pd::Moniker> monikers;
    if (pd::failed(rot.enum_running(monikers))) return nullptr;
    DispatchRef root;
    for (const auto& m : monikers) {
        std::string name;
        if (pd::failed(rot.display_name(m, name))) name.clear();
        if (ascii_upper(name).find("SAPGUI") == std::string::npos) continue;
        DispatchRef object;
        if (pd::failed(rot.get_object(m, object)) || !object || pd::failed(object->query_dispatch())) continue;
        // Only SAP GUI itself is trusted with the session: another program
        // that registers a SAPGUI name would otherwise be handed the typed
        // texts, passwords among them.
        uint32_t pid = 0;
        if (pd::failed(pd::co_get_server_pid(object, pid))) continue;
        const auto image = process_image_path(desktop, pid);
        if (!image || !is_sap_gui_program(*image)) continue;
        root = std::move(object);
        break;
    }
    if (!root) return nullptr;
    DispatchRef engine = sap_call_object(root, "GetScriptingEngine", {});
    if (!engine) return nullptr;
    DispatchRef connections = sap_get_object(engine, "Children");
    if (!connections) return nullptr;
    const int32_t count = sap_get_i32(connections, "Count").value_or(0);
    for (int32_t i = 0; i < count; ++i) {
        DispatchRef connection = sap_call_object(connections, "ElementAt", {Variant::int32(i)});
        if (!connection) continue;
        DispatchRef sessions = sap_get_object(connection, "Children");
        if (!sessions) continue;
        const int32_t n = sap_get_i32(sessions, "Count").value_or(0);
        for (int32_t j = 0; j < n; ++j)
            if (DispatchRef session = sap_call_object(sessions, "ElementAt", {Variant::int32(j)})) return session;
    }
    return nullptr;
}

// ---- trees ----

SapNode read_sap_node(const DispatchRef& object) {
    SapNode n;
    n.id = sap_get_text(object, "Id").value_or("");
    n.type = sap_get_text(object, "Type").value_or("");
    n.subtype = sap_get_text(object, "SubType").value_or("");
    n.name = sap_get_text(object, "Name").value_or("");
    n.text = sap_get_text(object, "Text").value_or("");
    n.changeable = sap_get_bool(object, "Changeable").value_or(true);
    n.left = sap_get_i32(object, "ScreenLeft").value_or(0);
    n.top = sap_get_i32(object, "ScreenTop").value_or(0);
    n.width = sap_get_i32(object, "Width").value_or(0);
    n.height = sap_get_i32(object, "Height").value_or(0);
    return n;
}

std::optional<SapNode> read_sap_tree(const DispatchRef& object, uint32_t& budget, uint32_t depth) {
    if (budget == 0 || depth > kSapMaxDepth) return std::nullopt;
    --budget;
    SapNode node = read_sap_node(object);
    DispatchRef children = sap_get_object(object, "Children");
    if (!children) return node;
    auto count = sap_get_i32(children, "Count");
    if (!count) return node;
    const int32_t n = std::clamp(*count, 0, kSapMaxChildren);
    for (int32_t i = 0; i < n && budget > 0; ++i) {
        DispatchRef child = sap_call_object(children, "ElementAt", {Variant::int32(i)});
        if (!child) continue;
        if (auto c = read_sap_tree(child, budget, depth + 1)) node.children.push_back(std::move(*c));
    }
    return node;
}

std::vector<SapNode> read_sap_windows(const DispatchRef& session) {
    std::vector<SapNode> out;
    uint32_t budget = kSapReadBudget;
    std::string active_id;
    if (DispatchRef active = sap_get_object(session, "ActiveWindow")) {
        if (auto tree = read_sap_tree(active, budget, 0)) {
            active_id = tree->id;
            out.push_back(std::move(*tree));
        }
    }
    DispatchRef windows = sap_get_object(session, "Children");
    if (!windows) return out;
    const int32_t n = std::clamp(sap_get_i32(windows, "Count").value_or(0), 0, kSapMaxWindows);
    for (int32_t i = 0; i < n; ++i) {
        DispatchRef w = sap_call_object(windows, "ElementAt", {Variant::int32(i)});
        if (!w) continue;
        const std::string id = sap_get_text(w, "Id").value_or("");
        if (!active_id.empty() && same_ascii(id, active_id)) continue;
        if (auto tree = read_sap_tree(w, budget, 0)) out.push_back(std::move(*tree));
    }
    return out;
}

std::string sap_role_of(std::string_view type, std::string_view subtype) {
    if (same_ascii(type, "GuiShell")) {
        const std::string s = ascii_lower(subtype);
        if (s == "tree") return "tree";
        if (s == "toolbar") return "toolbar";
        if (s == "gridview") return "datagrid";
        if (s == "textedit") return "edit";
        if (s == "htmlviewer") return "document";
        return "custom";
    }
    struct Row {
        std::string_view type, role;
    };
    static constexpr Row kRoles[] = {
        {"GuiMainWindow", "window"},     {"GuiModalWindow", "window"},     {"GuiFrameWindow", "window"},
        {"GuiTextField", "edit"},        {"GuiCTextField", "edit"},        {"GuiOkCodeField", "edit"},
        {"GuiPasswordField", "edit"},    {"GuiButton", "button"},          {"GuiCheckBox", "checkbox"},
        {"GuiRadioButton", "radiobutton"}, {"GuiComboBox", "combobox"},    {"GuiLabel", "text"},
        {"GuiTab", "tabitem"},           {"GuiTabStrip", "tab"},           {"GuiMenu", "menu"},
        {"GuiMenubar", "menubar"},       {"GuiToolbar", "toolbar"},        {"GuiTitlebar", "toolbar"},
        {"GuiStatusbar", "statusbar"},   {"GuiTree", "tree"},              {"GuiGridView", "datagrid"},
        {"GuiTableControl", "datagrid"}, {"GuiBox", "group"},              {"GuiUserArea", "group"},
        {"GuiSplitterShell", "group"},   {"GuiContainerShell", "group"},   {"GuiSimpleContainer", "group"},
        {"GuiScrollContainer", "group"},
    };
    for (const auto& r : kRoles)
        if (r.type == type) return std::string(r.role);
    return "custom";
}

bool is_sap_grid(std::string_view type, std::string_view subtype) {
    return same_ascii(type, "GuiTableControl") || same_ascii(type, "GuiGridView") ||
           (same_ascii(type, "GuiShell") && same_ascii(subtype, "GridView"));
}

// ---- ids ----

uint32_t register_sap_element(SapRegistry& registry, const std::string& sap_id, const std::string& window_title) {
    if (registry.entries.size() >= kSapRegistryLimit) registry.entries.clear();
    registry.next = registry.next == UINT32_MAX ? 1 : registry.next + 1;
    uint32_t low = registry.next & 0x7FFFFFFFu;
    if (low == 0) low = 1;
    const uint32_t id = kSapIdBit | low;
    registry.entries[id] = {sap_id, window_title};
    return id;
}

Answer<SapElement> sap_lookup(pd::Desktop& desktop, const SapRegistry& registry, uint32_t element_id) {
    auto it = registry.entries.find(element_id);
    if (it == registry.entries.end()) return Failure::error("unknown SAP element; find it again");
    DispatchRef session = sap_first_session(desktop);
    if (!session) return Failure::fail("SAP GUI Scripting session is no longer available");
    DispatchRef object = sap_find_by_id(session, it->second.sap_id);
    if (!object) return Failure::fail("the SAP element is no longer there");
    return SapElement{read_sap_node(object), std::move(object), it->second.window_title};
}

// ---- search ----

bool sap_name_matches(bool exact, std::string_view wanted, std::string_view candidate) {
    const std::string c = collapse_ui_text_whitespace(candidate);
    if (c == wanted) return true;
    return !exact && contains_ignore_case(c, wanted);
}

bool sap_text_matches(bool exact, std::string_view wanted, std::string_view candidate) {
    return sap_name_matches(exact, wanted, candidate);
}

bool sap_window_matches(std::string_view title, std::string_view window) {
    return contains_ignore_case(title, trim_unicode_space(window));
}

bool sap_node_matches(const SapNode& node, const Query& query) {
    if (query.role) {
        const std::string r = canonical_role(*query.role);
        const std::string role = sap_role_of(node.type, node.subtype);
        if (!(r == role || (r == "table" && role == "datagrid"))) return false;
    }
    if (query.automation_id) {
        const std::string a = ascii_lower(trim_unicode_space(*query.automation_id));
        const size_t slash = node.id.rfind('/');
        const std::string last = slash == std::string::npos ? node.id : node.id.substr(slash + 1);
        if (a != ascii_lower(node.id) && a != ascii_lower(last) && a != ascii_lower(node.name)) return false;
    }
    if (query.class_name) {
        const std::string c = ascii_lower(trim_unicode_space(*query.class_name));
        if (c != ascii_lower(node.type) && c != ascii_lower(node.subtype)) return false;
    }
    auto words = [&](const std::optional<std::string>& wanted, auto matches) {
        if (!wanted) return true;
        const std::string w = collapse_ui_text_whitespace(*wanted);
        if (node.is_password()) return matches(query.exact, w, node.name);
        return matches(query.exact, w, node.text) || matches(query.exact, w, node.name);
    };
    if (!words(query.name, sap_name_matches)) return false;
    if (!words(query.text, sap_text_matches)) return false;
    return true;
}

void collect_sap_matches(const SapNode& node, const std::string& title, const Query& query,
                         std::vector<SapMatch>& out) {
    if (sap_node_matches(node, query)) out.push_back({&node, title});
    for (const auto& child : node.children) collect_sap_matches(child, title, query, out);
}

namespace {

// The candidates of a query: under the `within` match's children, or in
// every window whose title the `window` text allows.
std::optional<std::vector<SapMatch>> sap_candidates(const std::vector<SapNode>& windows, const Query& query,
                                                    int within_depth) {
    std::vector<SapMatch> out;
    if (query.within) {
        auto w = find_sap_match(windows, *query.within, within_depth);
        if (!w) return std::nullopt;
        if (query.window && !sap_window_matches(w->window_title, *query.window)) return std::nullopt;
        for (const auto& child : w->node->children) collect_sap_matches(child, w->window_title, query, out);
        return out;
    }
    for (const auto& window : windows) {
        if (query.window && !sap_window_matches(window.text, *query.window)) continue;
        collect_sap_matches(window, window.text, query, out);
    }
    return out;
}

}  // namespace

std::vector<SapMatch> keep_exact_name_matches(const std::vector<SapMatch>& matches, std::string_view name) {
    std::vector<SapMatch> out;
    for (const auto& m : matches) {
        const bool by_text = !m.node->is_password() && collapse_ui_text_whitespace(m.node->text) == name;
        if (by_text || collapse_ui_text_whitespace(m.node->name) == name) out.push_back(m);
    }
    return out;
}

std::optional<SapMatch> find_sap_match(const std::vector<SapNode>& windows, const Query& query, int depth) {
    if (depth > 8) return std::nullopt;
    auto candidates = sap_candidates(windows, query, depth + 1);
    if (!candidates || candidates->empty()) return std::nullopt;
    if (query.name) {
        auto exact = keep_exact_name_matches(*candidates, collapse_ui_text_whitespace(*query.name));
        if (!exact.empty()) candidates = std::move(exact);
    }
    for (const auto& c : *candidates)
        if (c.node->has_area()) return c;
    return candidates->front();
}

size_t count_sap_matches(const std::vector<SapNode>& windows, const Query& query) {
    auto candidates = sap_candidates(windows, query, 0);
    return candidates ? candidates->size() : 0;
}

Element sap_element_answer(const SapNode& node, uint32_t element_id, const std::string& window_title) {
    Element e;
    e.id = element_id;
    e.role = sap_role_of(node.type, node.subtype);
    e.name = shown_name(node, e.role);
    if (e.role == "edit" && !node.is_password()) {
        std::string text = trimmed(node.text);
        if (!text.empty()) e.value = std::move(text);
    }
    e.automation_id = node.id;
    e.class_name = node.type;
    e.visible = node.width > 0 && node.height > 0;
    e.enabled = is_edit_like_role(e.role) ? node.changeable : true;
    e.bounds = {node.left, node.top, node.width, node.height};
    e.window = window_title;
    return e;
}

std::optional<Element> sap_find(pd::Desktop& desktop, SapRegistry& registry, const Query& query) {
    DispatchRef session = sap_first_session(desktop);
    if (!session) return std::nullopt;
    if (!query.within && query.automation_id) {
        const std::string a = trimmed(*query.automation_id);
        if (a.starts_with("/app/") || a.starts_with("/wnd[") || a.starts_with("wnd[")) {
            if (DispatchRef element = sap_find_by_id(session, a)) {
                SapNode node = read_sap_node(element);
                const std::string title = sap_get_text(sap_get_object(session, "ActiveWindow"), "Text").value_or("");
                if ((!query.window || sap_window_matches(title, *query.window)) && sap_node_matches(node, query)) {
                    const uint32_t id = register_sap_element(registry, node.id, title);
                    return sap_element_answer(node, id, title);
                }
            }
        }
    }
    const auto windows = read_sap_windows(session);
    if (windows.empty()) return std::nullopt;
    auto m = find_sap_match(windows, query, 0);
    if (!m) return std::nullopt;
    const uint32_t id = register_sap_element(registry, m->node->id, m->window_title);
    return sap_element_answer(*m->node, id, m->window_title);
}

// ---- grids ----

DispatchRef find_sap_grid(const DispatchRef& object, const Query& query, uint32_t& budget, uint32_t depth) {
    if (depth > kSapMaxDepth || budget == 0) return nullptr;
    --budget;
    const std::string type = sap_get_text(object, "Type").value_or("");
    const std::string subtype = sap_get_text(object, "SubType").value_or("");
    if (is_sap_grid(type, subtype)) {
        SapNode node;
        node.type = type;
        node.subtype = subtype;
        node.id = sap_get_text(object, "Id").value_or("");
        node.name = sap_get_text(object, "Name").value_or("");
        node.text = sap_get_text(object, "Text").value_or("");
        if (sap_node_matches(node, query)) return object;
    }
    DispatchRef children = sap_get_object(object, "Children");
    if (!children) return nullptr;
    const int32_t n = std::clamp(sap_get_i32(children, "Count").value_or(0), 0, kSapMaxChildren);
    for (int32_t i = 0; i < n && budget > 0; ++i) {
        DispatchRef child = sap_call_object(children, "ElementAt", {Variant::int32(i)});
        if (!child) continue;
        if (DispatchRef found = find_sap_grid(child, query, budget, depth + 1)) return found;
    }
    return nullptr;
}

std::optional<TableData> sap_read_table(pd::Desktop& desktop, const Query& query) {
    DispatchRef session = sap_first_session(desktop);
    if (!session) return std::nullopt;
    DispatchRef active = sap_get_object(session, "ActiveWindow");
    if (!active) return std::nullopt;
    uint32_t budget = kSapReadBudget;
    DispatchRef grid = find_sap_grid(active, query, budget, 0);
    if (!grid) return std::nullopt;
    auto row_count = sap_get_i32(grid, "RowCount");
    if (!row_count) return std::nullopt;
    const int32_t rows = std::clamp(*row_count, 0, 500);
    DispatchRef order = sap_get_object(grid, "ColumnOrder");
    if (!order) return std::nullopt;
    auto column_count = sap_get_i32(order, "Count");
    if (!column_count) return std::nullopt;
    const int32_t columns = std::clamp(*column_count, 0, 50);
    std::vector<std::string> names, headers;
    for (int32_t c = 0; c < columns; ++c) {
        std::string name;
        if (auto v = sap_call(order, "ElementAt", {Variant::int32(c)}))
            if (pd::failed(pd::variant_to_string(*v, name))) name.clear();
        if (name.empty()) continue;
        std::string header = name;
        if (auto v = sap_call(grid, "GetDisplayedColumnTitle", {Variant::text(name)})) {
            std::string title;
            if (!pd::failed(pd::variant_to_string(*v, title)) && !trim_unicode_space(title).empty())
                header = std::move(title);
        }
        names.push_back(std::move(name));
        headers.push_back(std::move(header));
    }
    if (names.empty()) return std::nullopt;
    std::vector<std::vector<std::string>> cells;
    for (int32_t r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        for (const auto& name : names) {
            std::string cell;
            if (auto v = sap_call(grid, "GetCellValue", {Variant::text(name), Variant::int32(r)}))
                if (pd::failed(pd::variant_to_string(*v, cell))) cell.clear();
            row.push_back(std::move(cell));
        }
        cells.push_back(std::move(row));
    }
    return build_table_data(std::move(headers), std::move(cells));
}

// ---- texts and snapshot ----

Answer<std::optional<std::string>> sap_read_text(WorkerState& state, uint32_t id) {
    auto found = sap_lookup(state.desktop(), state.sap, id);
    if (auto* f = std::get_if<Failure>(&found)) return *f;
    const SapElement& e = std::get<SapElement>(found);
    if (e.node.is_password()) return std::optional<std::string>(std::string());
    if (std::string text = trimmed(e.node.text); !text.empty()) return std::optional(text);
    if (auto tip = sap_get_text(e.object, "Tooltip")) {
        if (std::string t = trimmed(*tip); !t.empty()) return std::optional(t);
    }
    return std::optional<std::string>();
}

std::vector<std::string> collect_sap_texts(const SapNode& tree) {
    std::vector<std::string> out;
    auto walk = [&](auto& self, const SapNode& node) -> void {
        if (node.is_password()) return;
        std::string text = trimmed(node.text);
        if (!text.empty() && (out.empty() || out.back() != text)) out.push_back(std::move(text));
        for (const auto& child : node.children) self(self, child);
    };
    walk(walk, tree);
    return out;
}

std::optional<std::string> join_sap_texts(const std::vector<std::string>& texts) {
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += "\n";
        joined += texts[i];
    }
    if (trim_unicode_space(joined).empty()) return std::nullopt;
    return joined;
}

std::optional<std::string> sap_window_text(pd::Desktop& desktop) {
    DispatchRef session = sap_first_session(desktop);
    if (!session) return std::nullopt;
    DispatchRef active = sap_get_object(session, "ActiveWindow");
    if (!active) return std::nullopt;
    uint32_t budget = kSapReadBudget;
    auto tree = read_sap_tree(active, budget, 0);
    if (!tree) return std::nullopt;
    return join_sap_texts(collect_sap_texts(*tree));
}

Node sap_node_to_node(const SapNode& node) {
    Node n;
    n.role = sap_role_of(node.type, node.subtype);
    if (std::string name = shown_name(node, n.role); !name.empty()) n.name = std::move(name);
    if (n.role == "edit" && !node.is_password())
        if (std::string text = trimmed(node.text); !text.empty()) n.value = std::move(text);
    if (std::string id = trimmed(node.id); !id.empty()) n.automation_id = std::move(id);
    if (n.role != "menu" && is_edit_like_role(n.role) && !node.changeable) n.disabled = true;
    for (const auto& child : node.children) n.children.push_back(sap_node_to_node(child));
    return n;
}

std::optional<Node> sap_snapshot(pd::Desktop& desktop, const std::string& app_title) {
    DispatchRef session = sap_first_session(desktop);
    if (!session) return std::nullopt;
    const auto windows = read_sap_windows(session);
    if (windows.empty()) return std::nullopt;
    Node root;
    root.role = "application";
    root.name = app_title;
    for (const auto& w : windows) root.children.push_back(sap_node_to_node(w));
    return root;
}

// ---- under the cursor ----

bool is_sap_session_window(std::string_view class_name, std::string_view image_path) {
    if (ascii_upper(trim_unicode_space(class_name)).starts_with("SAP_FRONTEND")) return true;
    return is_sap_gui_program(image_path);
}

std::vector<std::string> sap_patterns(std::string_view type, std::string_view subtype) {
    std::vector<std::string> out{"SapScripting"};
    auto add = [&](std::initializer_list<const char*> more) { out.insert(out.end(), more.begin(), more.end()); };
    if (same_ascii(type, "GuiShell")) {
        const std::string s = ascii_lower(subtype);
        if (s == "tree") add({"Tree"});
        else if (s == "textedit") add({"Text"});
        else if (s == "gridview") add({"Grid"});
        return out;
    }
    if (type == "GuiButton") add({"Press"});
    else if (type == "GuiTab" || type == "GuiMenu") add({"Select"});
    else if (type == "GuiRadioButton") add({"Select", "Selected"});
    else if (type == "GuiCheckBox") add({"Selected", "SetFocus"});
    else if (type == "GuiComboBox") add({"Key", "Entries"});
    else if (type == "GuiTextField" || type == "GuiCTextField" || type == "GuiOkCodeField" || type == "GuiPasswordField")
        add({"SetFocus", "Text"});
    else if (type == "GuiGridView" || type == "GuiTableControl") add({"Grid"});
    return out;
}

ControlInfo sap_control_info(const SapNode& node, const std::string& window_title,
                             const std::optional<ControlContainer>& container) {
    ControlInfo info;
    info.role = sap_role_of(node.type, node.subtype);
    info.name = shown_name(node, info.role);
    info.automation_id = node.id;
    info.class_name = node.subtype.empty() ? node.type : node.type + " (" + node.subtype + ")";
    info.window = window_title;
    info.patterns = sap_patterns(node.type, node.subtype);
    info.container = container;
    if (info.role == "edit") info.value = shorten_value(node.text, node.is_password());
    info.source = "SAP GUI Scripting";
    info.enabled = node.changeable;
    info.x = node.left;
    info.y = node.top;
    info.width = node.width;
    info.height = node.height;
    return info;
}

namespace {

struct Best {
    const SapNode* node = nullptr;
    std::string title;
    std::optional<ControlContainer> container;
    int64_t area = 0;
};

std::optional<ControlContainer> labelled_container(const SapNode& node) {
    const std::string role = sap_role_of(node.type, node.subtype);
    static constexpr std::string_view kRoles[] = {"tab", "tabitem", "menu", "menubar", "toolbar", "tree", "group", "datagrid"};
    if (std::find(std::begin(kRoles), std::end(kRoles), role) == std::end(kRoles)) return std::nullopt;
    std::string label = trimmed(node.text);
    if (label.empty()) label = trimmed(node.name);
    if (label.empty()) return std::nullopt;
    return ControlContainer{role, label, node.id};
}

void sap_hit_test(const SapNode& node, const std::string& title, const std::optional<ControlContainer>& container,
                  int32_t x, int32_t y, std::optional<Best>& best) {
    if (node.width > 0 && node.height > 0 && node.left <= x && int64_t(x) < int64_t(node.left) + node.width &&
        node.top <= y && int64_t(y) < int64_t(node.top) + node.height) {
        const int64_t area = int64_t(node.width) * node.height;
        if (!best || (best->area >= area && sap_role_of(node.type, node.subtype) != "window"))
            best = Best{&node, title, container, area};
    }
    auto own = labelled_container(node);
    const std::optional<ControlContainer>& passed = own ? own : container;
    for (const auto& child : node.children) sap_hit_test(child, title, passed, x, y, best);
}

}  // namespace

std::optional<SapHit> sap_element_under_cursor(pd::Desktop& desktop, int32_t x, int32_t y) {
    DispatchRef session = sap_first_session(desktop);
    if (!session) return std::nullopt;
    const auto windows = read_sap_windows(session);
    if (windows.empty()) return std::nullopt;
    std::optional<Best> best;
    for (const auto& w : windows) sap_hit_test(w, w.text, std::nullopt, x, y, best);
    if (!best) return std::nullopt;
    SapHit hit;
    hit.info = sap_control_info(*best->node, best->title, best->container);
    hit.bounds = {best->node->left, best->node->top, best->node->width, best->node->height};
    hit.matches = count_sap_matches(windows, query_for_control(hit.info, false));
    hit.has_container = hit.info.container.has_value();
    if (hit.has_container) hit.matches_within = count_sap_matches(windows, query_for_control(hit.info, true));
    return hit;
}

}  // namespace mendrel::desktop
