/*
 * Answers UI Automation queries and actions from the simulated desktop's window and control model.
 * An element is a window handle plus a path of child indexes, and an empty path stands for the
 * window itself. Calls resolve that path against the model when they are made, mostly through
 * control(), so an element is a position and not a pointer. Callers of control() test the HRESULT
 * first and then take a null control to mean the window. Pattern calls answer E_NOINTERFACE when
 * the control lacks the state they work on. Setters write to the model or pass the action to the
 * desktop, so later queries see the change.
 */
#include "platform/simulated_desktop/uia.hpp"

#include <algorithm>
#include <cstdio>

namespace mendrel::platform::desktop {

namespace {

// An empty view means the code has no text here; hresult_text relies on that to leave out the
// message.
std::string_view hresult_message(HRESULT hr) {
    switch (hr) {
        case S_OK: return "The operation completed successfully.";
        case E_FAIL: return "Unspecified error";
        case E_INVALIDARG: return "The parameter is incorrect.";
        case E_NOINTERFACE: return "No such interface supported";
        case REGDB_E_CLASSNOTREG: return "Class not registered";
        case UIA_E_ELEMENTNOTAVAILABLE: return "The element is not available.";
        case UIA_E_ELEMENTNOTENABLED: return "The element is not enabled.";
        case UIA_E_NOTSUPPORTED: return "The operation is not supported.";
        default: return {};
    }
}

// Visits controls in pre-order, so a parent comes before its children in `out`. `path` is one
// shared buffer holding the position of the current control; each push must be matched by a pop
// before the next sibling, or later results would carry wrong indexes.
void walk_all(const std::vector<SimControl>& list, WindowHandle w, std::vector<uint32_t>& path,
              const UiaCondition& c, std::vector<UiaElement>& out, bool descend, const Automation& a) {
    for (uint32_t i = 0; i < list.size(); ++i) {
        path.push_back(i);
        const SimControl& ctl = list[i];
        // Skipping here also hides everything beneath the item, even children that are not
        // virtualized themselves. The index still counts, so siblings after it keep their real
        // positions.
        if (ctl.virtualized) {  // not created yet: not in the tree
            path.pop_back();
            continue;
        }
        const int type = control_type_of_role(ctl.role);
        bool ok = true;
        if (c.control_type && *c.control_type != type) ok = false;
        if (!c.any_control_type.empty() &&
            std::find(c.any_control_type.begin(), c.any_control_type.end(), type) == c.any_control_type.end())
            ok = false;
        if (c.automation_id && *c.automation_id != ctl.automation_id) ok = false;
        if (c.class_name && *c.class_name != ctl.class_name) ok = false;
        if (ok) out.push_back({{w, path}});
        // The descent does not depend on `ok`: a control that fails the condition can still have
        // matching descendants.
        if (descend) walk_all(ctl.children, w, path, c, out, true, a);
        path.pop_back();
    }
}

// Applies the same criteria as walk_all to a window, whose control type is fixed because it has no
// role to look up.
bool window_matches(const SimWindow& w, const UiaCondition& c) {
    if (c.control_type && *c.control_type != UIA_WindowControlTypeId) return false;
    if (!c.any_control_type.empty() &&
        std::find(c.any_control_type.begin(), c.any_control_type.end(), UIA_WindowControlTypeId) ==
            c.any_control_type.end())
        return false;
    // Windows have no automation id, which automation_id() reports as an empty string, so only a
    // request for the empty id can match.
    if (c.automation_id && !c.automation_id->empty()) return false;
    if (c.class_name && *c.class_name != w.spec.class_name) return false;
    return true;
}

}  // namespace

// Gives the message followed by the code, or the code alone in brackets. E_FAIL becomes
// "Unspecified error (0x80004005)".
std::string hresult_text(HRESULT hr) {
    char code[16];
    // The cast matters because failure codes are negative as signed numbers while %X takes an
    // unsigned one. The text is 10 characters plus the terminator, which fits the 16 bytes.
    std::snprintf(code, sizeof code, "0x%08X", uint32_t(hr));
    const auto message = hresult_message(hr);
    if (message.empty()) return std::string("(") + code + ")";
    return std::string(message) + " (" + code + ")";
}

// The one mapping between roles and control types, read in both directions by the two functions
// below. Both take the first match, so a duplicate role or number would make the later row
// unreachable in that direction.
const std::vector<RoleEntry>& role_table() {
    static const std::vector<RoleEntry> table{
        {"appbar", 50040},     {"button", 50000},      {"calendar", 50001},   {"checkbox", 50002},
        {"combobox", 50003},   {"custom", 50025},      {"datagrid", 50028},   {"dataitem", 50029},
        {"document", 50030},   {"edit", 50004},        {"group", 50026},      {"header", 50034},
        {"headeritem", 50035}, {"hyperlink", 50005},   {"image", 50006},      {"list", 50008},
        {"listitem", 50007},   {"menu", 50009},        {"menubar", 50010},    {"menuitem", 50011},
        {"pane", 50033},       {"progressbar", 50012}, {"radiobutton", 50013}, {"scrollbar", 50014},
        {"semanticzoom", 50039}, {"separator", 50038}, {"slider", 50015},     {"spinner", 50016},
        {"splitbutton", 50031}, {"statusbar", 50017},  {"tab", 50018},        {"tabitem", 50019},
        {"table", 50036},      {"text", 50020},        {"thumb", 50027},      {"titlebar", 50037},
        {"toolbar", 50021},    {"tooltip", 50022},     {"tree", 50023},       {"treeitem", 50024},
        {"window", 50032},
    };
    return table;
}

int control_type_of_role(std::string_view role) {
    for (const auto& e : role_table())
        if (e.role == role) return e.control_type;
    // An unlisted role gets the number of "custom", so converting it back with
    // role_of_control_type yields "custom" and not the original role.
    return 50025;
}

std::optional<std::string_view> role_of_control_type(int control_type) {
    for (const auto& e : role_table())
        if (e.control_type == control_type) return e.role;
    return std::nullopt;
}

// On failure `out` is left as it was, so the result has to be checked before `out` is used.
HRESULT Automation::create(Desktop& desktop, std::optional<Automation>& out) {
    if (desktop.description().faults.automation_unavailable) return REGDB_E_CLASSNOTREG;
    out.emplace(desktop);
    return S_OK;
}

// With the gone_after_find fault set, an element counts as gone once it has been recorded by
// handed_out(). Without the fault the record has no effect.
bool Automation::gone(const UiaElement& e) const {
    if (!desktop_.description().faults.gone_after_find) return false;
    return std::find(handed_out_.begin(), handed_out_.end(), e) != handed_out_.end();
}

// Appends without looking for duplicates, since gone() only asks whether the element occurs.
// find_all does not call this itself, so finding an element does not yet make it gone.
void Automation::handed_out(const UiaElement& e) { handed_out_.push_back(e); }

// Has three outcomes: a control with S_OK, null with S_OK for a window element, and null with
// UIA_E_ELEMENTNOTAVAILABLE when the window or control no longer resolves or is gone. Null alone
// is therefore not an error, and `hr` must be tested first.
const SimControl* Automation::control(const UiaElement& e, HRESULT& hr) const {
    hr = S_OK;
    if (!desktop_.window(e.ref.window) || gone(e)) {
        hr = UIA_E_ELEMENTNOTAVAILABLE;
        return nullptr;
    }
    if (e.ref.path.empty()) return nullptr;
    const SimControl* c = desktop_.control(e.ref);
    if (!c) hr = UIA_E_ELEMENTNOTAVAILABLE;
    return c;
}

SimControl* Automation::control(const UiaElement& e, HRESULT& hr) {
    // Shares the const lookup so that both overloads keep the same rules. Without as_const the
    // call would pick this overload again and recurse without end.
    return const_cast<SimControl*>(std::as_const(*this).control(e, hr));
}

HRESULT Automation::element_from_handle(WindowHandle window, UiaElement& out) const {
    if (!desktop_.window(window)) return E_INVALIDARG;
    // The empty path makes this the window's own element; paths built from it index into the
    // window's top-level controls.
    out = {{window, {}}};
    return S_OK;
}

HRESULT Automation::element_from_point(int32_t x, int32_t y, UiaElement& out) const {
    auto ref = desktop_.control_at(x, y);
    if (!ref) return E_FAIL;
    out = {*ref};
    return S_OK;
}

// Puts the root first if the scope includes it and it matches, then the children or descendants in
// pre-order. `root` must not refer to an item of `out`, because `out` is cleared before `root` is
// read.
HRESULT Automation::find_all(const UiaElement& root, TreeScope scope, const UiaCondition& condition,
                             std::vector<UiaElement>& out) const {
    out.clear();
    HRESULT hr = S_OK;
    const SimWindow* w = desktop_.window(root.ref.window);
    if (!w) return UIA_E_ELEMENTNOTAVAILABLE;
    const SimControl* c = control(root, hr);
    if (failed(hr)) return hr;
    // The root is tested here because walk_all starts one level below it. Unlike the items walked,
    // a virtualized root is not skipped.
    if (scope & TreeScope_Element) {
        if (!c && window_matches(*w, condition)) out.push_back(root);
        if (c) {
            std::vector<UiaElement> self;
            // the element itself: match it against the condition alone
            UiaCondition cond = condition;
            const int type = control_type_of_role(c->role);
            bool ok = (!cond.control_type || *cond.control_type == type) &&
                      (cond.any_control_type.empty() ||
                       std::find(cond.any_control_type.begin(), cond.any_control_type.end(), type) !=
                           cond.any_control_type.end()) &&
                      (!cond.automation_id || *cond.automation_id == c->automation_id) &&
                      (!cond.class_name || *cond.class_name == c->class_name);
            if (ok) out.push_back(root);
        }
    }
    if (scope & (TreeScope_Children | TreeScope_Descendants)) {
        // Starting from the root's own path makes the results absolute within the window. With
        // root path {2}, its child 0 is reported as {2, 0}.
        std::vector<uint32_t> path = root.ref.path;
        const auto& list = c ? c->children : w->spec.controls;
        // Descendants takes in the direct children too, since the walk begins with them; the flag
        // only decides whether it goes deeper.
        walk_all(list, root.ref.window, path, condition, out, (scope & TreeScope_Descendants) != 0, *this);
    }
    return S_OK;
}

// Works on the path alone and checks only that the window exists, so an element whose control has
// vanished still has a parent. From {2, 0} it gives {2}, then {} for the window, then no value
// with S_OK.
HRESULT Automation::parent(const UiaElement& e, std::optional<UiaElement>& out) const {
    out.reset();
    if (!desktop_.window(e.ref.window)) return UIA_E_ELEMENTNOTAVAILABLE;
    if (e.ref.path.empty()) return S_OK;  // the desktop root is not an element here
    UiaElement p = e;
    p.ref.path.pop_back();
    out = p;
    return S_OK;
}

HRESULT Automation::children(const UiaElement& e, std::vector<UiaElement>& out) const {
    // Virtualized children are left out, as find_all does not list them.
    return find_all(e, TreeScope_Children, {}, out);
}

HRESULT Automation::bounding_rect(const UiaElement& e, SimRect& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    if (!c) {
        const SimWindow* w = desktop_.window(e.ref.window);
        // A minimized window reports the far-off position Windows uses for minimized windows, not
        // its stored bounds.
        out = w->spec.minimized ? SimRect{-32000, -32000, 160, 28} : w->spec.bounds;
        return S_OK;
    }
    // An offscreen control has an empty rectangle and still succeeds, so a caller must not take
    // S_OK to mean there is a place to click. Only the control's own flag counts here, not the
    // closed drop-down that is_offscreen also considers.
    if (c->offscreen) {
        out = {};
        return S_OK;
    }
    out = *desktop_.control_rect(e.ref);
    return S_OK;
}

HRESULT Automation::control_type(const UiaElement& e, int& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    out = c ? control_type_of_role(c->role) : UIA_WindowControlTypeId;
    return S_OK;
}

HRESULT Automation::name(const UiaElement& e, std::string& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    out = c ? c->name : desktop_.window(e.ref.window)->spec.title;
    return S_OK;
}

HRESULT Automation::automation_id(const UiaElement& e, std::string& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    out = c ? c->automation_id : std::string();
    return S_OK;
}

HRESULT Automation::class_name(const UiaElement& e, std::string& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    out = c ? c->class_name : desktop_.window(e.ref.window)->spec.class_name;
    return S_OK;
}

// Starts from the element's own flag, or the minimized state for a window, and then lets any
// closed combobox above it force the answer to true.
HRESULT Automation::is_offscreen(const UiaElement& e, bool& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    out = c ? c->offscreen : desktop_.window(e.ref.window)->spec.minimized;
    // The items of a closed drop-down are not shown.
    for (ControlRef up = e.ref; !out && !up.path.empty();) {
        // Popping before looking means a closed combobox hides its contents but not itself. For
        // {3, 0, 2} the loop looks at {3, 0}, then {3}, and ends at the window.
        up.path.pop_back();
        const SimControl* above = up.path.empty() ? nullptr : desktop_.control(up);
        // `expanded` is optional, and an unset value does not equal false, so a combobox without
        // an expand state does not hide its items.
        if (above && above->role == "combobox" && above->expanded == false) out = true;
    }
    return S_OK;
}

HRESULT Automation::is_enabled(const UiaElement& e, bool& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    out = c ? c->enabled : true;
    return S_OK;
}

HRESULT Automation::has_keyboard_focus(const UiaElement& e, bool& out) const {
    HRESULT hr = S_OK;
    // Called only for the error code, so that a vanished element fails instead of merely reporting
    // no focus.
    control(e, hr);
    if (failed(hr)) return hr;
    // The match is exact: a window whose inner control has the focus answers false.
    out = desktop_.focused() && *desktop_.focused() == e.ref;
    return S_OK;
}

HRESULT Automation::is_password(const UiaElement& e, bool& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    out = c && c->password;
    return S_OK;
}

namespace {

// Controls with a window of their own get handles in a range of their own:
// the window's handle shifted up, and the control's place below it.
constexpr WindowHandle kControlWindowBit = WindowHandle(1) << 40;

}  // namespace

// Gives a window its real handle, a control with a window style a made-up one, and other controls
// 0 with S_OK. Handles are assigned on first request and repeated for the same element afterwards.
HRESULT Automation::native_window(const UiaElement& e, WindowHandle& out) const {
    if (!desktop_.window(e.ref.window)) return UIA_E_ELEMENTNOTAVAILABLE;
    out = 0;
    // Returns before control() is called, so a window element that counts as gone still yields its
    // handle.
    if (e.ref.path.empty()) {
        out = e.ref.window;
        return S_OK;
    }
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    if (c && c->window_style) {
        const auto at = std::find(control_windows_.begin(), control_windows_.end(), e);
        // For a new element the search ends at the list's end, so the index equals the current
        // size, which is the slot push_back then fills. The first control gets bit 40 with index
        // 0, the third the same bit with index 2. Entries must not be removed or reordered, or
        // handles already given out would point to other controls.
        const size_t index = size_t(at - control_windows_.begin());
        if (at == control_windows_.end()) control_windows_.push_back(e);
        out = kControlWindowBit | WindowHandle(index);
    }
    return S_OK;
}

// Reverses native_window: without bit 40 the handle is not a control's, otherwise the remaining
// bits index control_windows_. The control is looked up afresh, and one that no longer resolves
// gives 0, the same answer as an unknown handle.
uint32_t Automation::window_style(WindowHandle native) const {
    if (!(native & kControlWindowBit)) return 0;
    const size_t index = size_t(native & ~kControlWindowBit);
    if (index >= control_windows_.size()) return 0;
    HRESULT hr = S_OK;
    const SimControl* c = control(control_windows_[index], hr);
    return !failed(hr) && c && c->window_style ? *c->window_style : 0;
}

HRESULT Automation::value(const UiaElement& e, std::string& out, bool& read_only) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    // A value that is present but empty is still a value; only an unset one means that the control
    // lacks the pattern.
    if (!c || !c->value) return E_NOINTERFACE;
    out = *c->value;
    read_only = c->read_only;
    return S_OK;
}

HRESULT Automation::set_value(const UiaElement& e, const std::string& text) {
    HRESULT hr = S_OK;
    SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    if (!c || !c->value) return E_NOINTERFACE;
    // The disabled check comes before the read-only one, so a control that is both reports
    // UIA_E_ELEMENTNOTENABLED.
    if (!c->enabled) return UIA_E_ELEMENTNOTENABLED;
    if (c->read_only) return E_FAIL;
    *c->value = text;
    return S_OK;
}

HRESULT Automation::toggle_state(const UiaElement& e, ToggleState& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    if (!c || !c->toggle) return E_NOINTERFACE;
    if (c->toggle_unreadable) return E_FAIL;
    // Text other than "on" and "mixed" reads as Off.
    out = *c->toggle == "on" ? ToggleState::On : *c->toggle == "mixed" ? ToggleState::Indeterminate : ToggleState::Off;
    return S_OK;
}

HRESULT Automation::toggle(const UiaElement& e) {
    HRESULT hr = S_OK;
    SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    if (!c || !c->toggle) return E_NOINTERFACE;
    if (!c->enabled) return UIA_E_ELEMENTNOTENABLED;
    // A mixed control turns on, as does an off one. When toggle_sticks is false nothing changes
    // and the call still succeeds, so only reading toggle_state afterwards shows whether it took
    // effect.
    if (c->toggle_sticks) c->toggle = *c->toggle == "on" ? "off" : "on";
    return S_OK;
}

HRESULT Automation::is_selected(const UiaElement& e, bool& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    if (!c || !c->selected) return E_NOINTERFACE;
    // Keeps "can be selected, but the state cannot be read" apart from "cannot be selected", which
    // is E_NOINTERFACE above.
    if (c->selection_unreadable) return E_FAIL;
    out = *c->selected;
    return S_OK;
}

HRESULT Automation::select(const UiaElement& e) {
    HRESULT hr = S_OK;
    SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    if (!c || !c->selected) return E_NOINTERFACE;
    if (!c->enabled) return UIA_E_ELEMENTNOTENABLED;
    // The desktop makes the change; this method does not write the item's `selected` itself.
    desktop_.select_item(e.ref, false);
    return S_OK;
}

HRESULT Automation::can_select_multiple(const UiaElement& container, bool& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(container, hr);
    if (failed(hr)) return hr;
    if (!c) return E_NOINTERFACE;
    out = c->multiple;
    return S_OK;
}

namespace {

bool grid_role(const SimControl& c) { return c.role == "datagrid" || c.role == "table"; }

// The indexes of a grid's children of the given roles.
std::vector<uint32_t> children_of_role(const SimControl& c, std::initializer_list<std::string_view> roles) {
    std::vector<uint32_t> out;
    // The results are positions in `children`, not positions among the matches, so they can be
    // appended to a path as they are. Virtualized children are included, unlike in find_all.
    for (uint32_t i = 0; i < c.children.size(); ++i)
        if (std::find(roles.begin(), roles.end(), c.children[i].role) != roles.end()) out.push_back(i);
    return out;
}

}  // namespace

HRESULT Automation::column_headers(const UiaElement& grid, std::vector<UiaElement>& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(grid, hr);
    if (failed(hr)) return hr;
    if (!c || !grid_role(*c)) return E_NOINTERFACE;
    out.clear();
    // Only header items directly under the grid are found; ones nested in a "header" control are
    // not.
    for (uint32_t i : children_of_role(*c, {"headeritem"})) {
        UiaElement h = grid;
        h.ref.path.push_back(i);
        out.push_back(std::move(h));
    }
    return S_OK;
}

HRESULT Automation::grid_size(const UiaElement& grid, int32_t& rows, int32_t& columns) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(grid, hr);
    if (failed(hr)) return hr;
    if (!c || !grid_role(*c)) return E_NOINTERFACE;
    rows = int32_t(children_of_role(*c, {"dataitem", "listitem"}).size());
    // Columns are counted from the header items, so a grid without them has 0 columns even when
    // its rows hold cells.
    columns = int32_t(children_of_role(*c, {"headeritem"}).size());
    return S_OK;
}

HRESULT Automation::grid_item(const UiaElement& grid, int32_t row, int32_t column, UiaElement& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(grid, hr);
    if (failed(hr)) return hr;
    if (!c || !grid_role(*c)) return E_NOINTERFACE;
    // Row numbers skip headers and other children. With children headeritem, headeritem, dataitem,
    // dataitem, row 1 is child 3, and its column 0 has the grid's path followed by {3, 0}.
    const auto rows = children_of_role(*c, {"dataitem", "listitem"});
    if (row < 0 || size_t(row) >= rows.size() || column < 0) return E_INVALIDARG;
    // The limit is this row's own number of children, not the column count from grid_size. Rows
    // may differ in length, and each child of a row counts as a cell whatever its role.
    if (size_t(column) >= c->children[rows[size_t(row)]].children.size()) return E_INVALIDARG;
    out = grid;
    out.ref.path.push_back(rows[size_t(row)]);
    out.ref.path.push_back(uint32_t(column));
    return S_OK;
}

namespace {

// Searches depth first and stops at the first match. On success `path` is left pointing at the
// item; on failure it is back to what the caller passed in. Virtualized items are searched too,
// which is how an item that find_all cannot see is reached.
bool find_named(const std::vector<SimControl>& list, const std::string& name, std::vector<uint32_t>& path) {
    for (uint32_t i = 0; i < list.size(); ++i) {
        path.push_back(i);
        if (list[i].name == name && (list[i].role == "listitem" || list[i].role == "dataitem" ||
                                     list[i].role == "treeitem"))
            return true;
        if (find_named(list[i].children, name, path)) return true;
        path.pop_back();
    }
    return false;
}

}  // namespace

HRESULT Automation::find_item_by_name(const UiaElement& container, const std::string& name,
                                      std::optional<UiaElement>& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(container, hr);
    if (failed(hr)) return hr;
    if (!c || !c->item_container) return E_NOINTERFACE;
    // No match is a success with `out` empty; failure codes are kept for containers that are gone
    // or cannot search.
    out.reset();
    std::vector<uint32_t> path = container.ref.path;
    if (find_named(c->children, name, path)) out = UiaElement{{container.ref.window, path}};
    return S_OK;
}

// Makes a virtualized item visible to find_all, typically after find_item_by_name has located it.
// If an ancestor is virtualized as well, the item stays hidden until that one is realized too. A
// second call gives E_NOINTERFACE, because the item is no longer virtualized.
HRESULT Automation::realize(const UiaElement& e) const {
    HRESULT hr = S_OK;
    // The call goes to the provider, which creates the item.
    SimControl* c = const_cast<Automation*>(this)->control(e, hr);
    if (failed(hr)) return hr;
    if (!c || !c->virtualized) return E_NOINTERFACE;
    c->virtualized = false;
    return S_OK;
}

HRESULT Automation::legacy_state(const UiaElement& e, uint32_t& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    // Zero covers both a window and a control with no recorded state, so it cannot tell them from
    // a real state of 0.
    out = c && c->legacy_state ? *c->legacy_state : 0;
    return S_OK;
}

HRESULT Automation::expand_state(const UiaElement& e, ExpandCollapseState& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    // Both are needed: a control can have an expand state, which is_offscreen uses, without
    // offering the pattern to clients.
    if (!c || !c->expanded || !c->expand_pattern) return E_NOINTERFACE;
    out = *c->expanded ? ExpandCollapseState::Expanded : ExpandCollapseState::Collapsed;
    return S_OK;
}

HRESULT Automation::expand(const UiaElement& e) {
    HRESULT hr = S_OK;
    SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    if (!c || !c->expanded || !c->expand_pattern) return E_NOINTERFACE;
    // Fails before the state is written, so the control stays as it was. Expanding one that is
    // already open succeeds and changes nothing.
    if (c->expand_fails) return E_FAIL;
    c->expanded = true;
    return S_OK;
}

HRESULT Automation::collapse(const UiaElement& e) {
    HRESULT hr = S_OK;
    SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    if (!c || !c->expanded || !c->expand_pattern) return E_NOINTERFACE;
    c->expanded = false;
    return S_OK;
}

HRESULT Automation::invoke(const UiaElement& e) {
    HRESULT hr = S_OK;
    SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    if (!c || !c->invokable) return E_NOINTERFACE;
    if (!c->enabled) return UIA_E_ELEMENTNOTENABLED;
    // The desktop carries out the effect, which may change the model, so `c` should not be relied
    // on after this call.
    desktop_.invoke(e.ref);
    return S_OK;
}

HRESULT Automation::is_keyboard_focusable(const UiaElement& e, bool& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    out = !c || c->focusable;
    return S_OK;
}

HRESULT Automation::has_invoke(const UiaElement& e, bool& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    out = c && c->invokable;
    return S_OK;
}

HRESULT Automation::set_focus(const UiaElement& e) {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    desktop_.raise(e.ref.window);
    // A control that cannot take the focus still has its window raised and the call returns S_OK;
    // has_keyboard_focus tells whether the focus really moved.
    if (c && c->focusable) desktop_.focus(e.ref);
    return S_OK;
}

// Mirrors the conditions under which the pattern methods return E_NOINTERFACE, so the two must be
// changed together. An unknown pattern id is answered with false and S_OK.
HRESULT Automation::has_pattern(const UiaElement& e, int pattern_id, bool& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    out = false;
    if (!c) {
        // A window answers the accessibility bridge alone.
        out = pattern_id == UIA_LegacyIAccessiblePatternId;
        return S_OK;
    }
    const std::string& r = c->role;
    switch (pattern_id) {
        case UIA_InvokePatternId: out = c->invokable; break;
        case UIA_SelectionPatternId:
            // "table" is not in this list, though it does count as a grid below.
            out = r == "list" || r == "combobox" || r == "tab" || r == "tree" || r == "datagrid";
            break;
        case UIA_ValuePatternId: out = c->value.has_value(); break;
        case UIA_ScrollPatternId: out = c->scroll.has_value(); break;
        case UIA_ExpandCollapsePatternId: out = c->expanded.has_value() && c->expand_pattern; break;
        case UIA_GridPatternId:
        case UIA_TablePatternId: out = r == "datagrid" || r == "table"; break;
        case UIA_SelectionItemPatternId: out = c->selected.has_value(); break;
        case UIA_TextPatternId: out = r == "document" || r == "edit"; break;
        case UIA_TogglePatternId: out = c->toggle.has_value(); break;
        case UIA_ScrollItemPatternId: out = c->scroll_item; break;
        case UIA_LegacyIAccessiblePatternId: out = true; break;
        case UIA_ItemContainerPatternId: out = c->item_container; break;
        case UIA_VirtualizedItemPatternId: out = c->virtualized; break;
        default: break;
    }
    return S_OK;
}

HRESULT Automation::scroll_state(const UiaElement& e, ScrollState& out) const {
    HRESULT hr = S_OK;
    const SimControl* c = control(e, hr);
    if (failed(hr)) return hr;
    if (!c || !c->scroll) return E_NOINTERFACE;
    const SimScroll& sc = *c->scroll;
    out.horizontally = sc.horizontally;
    out.vertically = sc.vertically;
    // An axis that cannot scroll reports the no-scroll marker in place of its stored percent,
    // while the view sizes are passed on unchanged.
    out.horizontal_percent = sc.horizontally ? sc.horizontal : UIA_ScrollPatternNoScroll;
    out.vertical_percent = sc.vertically ? sc.vertical : UIA_ScrollPatternNoScroll;
    out.horizontal_view = sc.horizontal_view;
    out.vertical_view = sc.vertical_view;
    return S_OK;
}

HRESULT Automation::set_scroll_percent(const UiaElement& e, double horizontal, double vertical) const {
    HRESULT hr = S_OK;
    // The calls go to the provider, whose state changes.
    SimControl* c = const_cast<Automation*>(this)->control(e, hr);
    if (failed(hr)) return hr;
    if (!c || !c->scroll) return E_NOINTERFACE;
    SimScroll& sc = *c->scroll;
    if (sc.fails) return E_FAIL;
    auto valid = [](double v, bool axis) {
        // The no-scroll marker means "leave this axis alone" and is accepted on either axis. A
        // real percent needs a scrollable axis and must lie from 0 to 100 inclusive.
        return v == UIA_ScrollPatternNoScroll || (axis && v >= 0 && v <= 100);
    };
    // Both axes are checked before either is written, so a bad value never leaves a half-applied
    // scroll. Asking for 50 and 40 where only the vertical axis scrolls changes nothing and gives
    // E_INVALIDARG.
    if (!valid(horizontal, sc.horizontally) || !valid(vertical, sc.vertically)) return E_INVALIDARG;
    if (horizontal != UIA_ScrollPatternNoScroll) sc.horizontal = horizontal;
    if (vertical != UIA_ScrollPatternNoScroll) sc.vertical = vertical;
    return S_OK;
}

HRESULT Automation::scroll_into_view(const UiaElement& e) const {
    HRESULT hr = S_OK;
    SimControl* c = const_cast<Automation*>(this)->control(e, hr);
    if (failed(hr)) return hr;
    if (!c || !c->scroll_item) return E_NOINTERFACE;
    // Only the item's flag changes; the container's scroll percents stay the same. An item in a
    // closed combobox still counts as offscreen in is_offscreen.
    c->offscreen = false;
    return S_OK;
}

HRESULT Automation::focused_element(UiaElement& out) const {
    auto f = desktop_.focused();
    // The recorded focus can name a window that no longer exists, so it is checked before being
    // returned.
    if (!f || !desktop_.window(f->window)) return E_FAIL;
    out = {*f};
    return S_OK;
}

}  // namespace mendrel::platform::desktop
