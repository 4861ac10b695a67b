#include "desktop/apps/elements.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/text.hpp"
#include "desktop/apps/windows.hpp"
#include "desktop/ui/input.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

namespace {

constexpr int kMenuItemType = 50011;
constexpr size_t kValueChars = 500;
constexpr int kSnapshotNodes = 3000;
constexpr int kSnapshotDepth = 60;

// Whether a pattern request found the pattern (its reads may still fail).
bool has(pd::HRESULT hr) { return hr != pd::E_NOINTERFACE && hr != pd::UIA_E_ELEMENTNOTAVAILABLE; }

std::string first_chars(const std::string& text, size_t chars) {
    size_t at = 0, n = 0;
    while (at < text.size() && n < chars) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        ++n;
    }
    return text.substr(0, at);
}

Rect to_rect(const pd::SimRect& r) { return {r.x, r.y, r.width, r.height}; }

const ControlEntry* control_entry(const UiaClient& client, uint32_t id) {
    auto it = client.elements.find(id);
    return it == client.elements.end() ? nullptr : std::get_if<ElementEntry::Control>(&it->second.value);
}

WindowHandle entry_window(const ElementEntry& entry) {
    return std::visit([](const auto& e) { return e.window; }, entry.value);
}

// The check state of the Toggle pattern, or of SelectionItem for a radio
// button: the word, none when unreadable.
struct CheckPatterns {
    bool toggle = false;
    bool selection = false;
};

std::optional<std::string> check_word(const UiaClient& client, const UiaElement& e, const CheckPatterns& p) {
    if (p.toggle) {
        pd::ToggleState t;
        if (pd::failed(client.automation.toggle_state(e, t))) return std::nullopt;
        return t == pd::ToggleState::On ? "true" : t == pd::ToggleState::Indeterminate ? "mixed" : "false";
    }
    bool selected = false;
    if (pd::failed(client.automation.is_selected(e, selected))) return std::string("false");
    return selected ? "true" : "false";
}

// Brings the element's window forward and gives the point input goes to.
Answer<Point> raised_point(UiaClient& client, uint32_t id, WorkerState& state) {
    auto point = element_point(client, id);
    if (auto* f = std::get_if<Failure>(&point)) return *f;
    auto window = element_window(client, id);
    if (auto* f = std::get_if<Failure>(&window)) return *f;
    auto raised = bring_to_foreground(state, std::get<WindowHandle>(window));
    if (auto* f = std::get_if<Failure>(&raised)) return *f;
    return std::get<Point>(point);
}

void cut_to(Rect& r, const Rect& w) {
    const int64_t left = std::max<int64_t>(r.x, w.x), top = std::max<int64_t>(r.y, w.y);
    const int64_t right = std::min<int64_t>(int64_t(r.x) + r.width, int64_t(w.x) + w.width);
    const int64_t bottom = std::min<int64_t>(int64_t(r.y) + r.height, int64_t(w.y) + w.height);
    r = {int32_t(left), int32_t(top), int32_t(std::max<int64_t>(0, right - left)),
         int32_t(std::max<int64_t>(0, bottom - top))};
}

bool overlaps(const Rect& a, const Rect& b) {
    return int64_t(a.x) < int64_t(b.x) + b.width && int64_t(b.x) < int64_t(a.x) + a.width &&
           int64_t(a.y) < int64_t(b.y) + b.height && int64_t(b.y) < int64_t(a.y) + a.height;
}

int32_t wheel_amount(double v) {
    if (std::isnan(v)) return 0;
    return int32_t(std::clamp(std::round(v * 1.2), -12000.0, 12000.0));
}

}  // namespace

ElementFacts element_facts(const UiaClient& client, const UiaElement& e) {
    const auto& a = client.automation;
    ElementFacts f;
    int type = 0;
    f.role = "unknown";
    if (!pd::failed(a.control_type(e, type)))
        if (auto role = pd::role_of_control_type(type)) f.role = std::string(*role);
    if (std::string name; !pd::failed(a.name(e, name))) f.name = std::string(trim_unicode_space(name));
    a.automation_id(e, f.automation_id);
    a.class_name(e, f.class_name);
    bool password = false;
    a.is_password(e, password);
    std::string value;
    bool read_only = false;
    if (!password && !pd::failed(a.value(e, value, read_only)) && !value.empty())
        f.value = first_chars(value, kValueChars);
    if (pd::SimRect r; !pd::failed(a.bounding_rect(e, r))) f.rect = to_rect(r);
    bool offscreen = true;
    if (pd::failed(a.is_offscreen(e, offscreen))) offscreen = true;
    f.visible = f.rect.width > 0 && f.rect.height > 0 && !offscreen;
    if (pd::failed(a.is_enabled(e, f.enabled))) f.enabled = true;
    if (pd::failed(a.has_keyboard_focus(e, f.focused))) f.focused = false;
    if (pd::ToggleState t; !pd::failed(a.toggle_state(e, t)))
        f.checked = t == pd::ToggleState::On ? "true" : t == pd::ToggleState::Indeterminate ? "mixed" : "false";
    if (bool s = false; !pd::failed(a.is_selected(e, s))) f.selected = s;
    if (pd::ExpandCollapseState s; !pd::failed(a.expand_state(e, s)) && s != pd::ExpandCollapseState::LeafNode)
        f.expanded = s != pd::ExpandCollapseState::Collapsed;
    return f;
}

Answer<std::optional<Element>> find_ui_element(UiaClient& client, const std::vector<WindowFacts>& windows,
                                               const Query& query) {
    auto found = first_match(client, windows, query, 0);
    if (auto* f = std::get_if<Failure>(&found)) return *f;
    auto& match = std::get<std::optional<Candidate>>(found);
    if (!match) return std::optional<Element>{};
    const uint32_t id = add_element_entry(client, {ElementEntry::Control{match->window.window, match->element}});
    Element e = match->info.element;
    e.id = id;
    return std::optional<Element>(std::move(e));
}

Element register_ocr_element(UiaClient& client, const std::string& text, const Rect& rect, const WindowFacts& window) {
    const uint32_t id = add_element_entry(client, {ElementEntry::OcrText{window.window, rect}});
    Element e;
    e.id = id;
    e.role = "text";
    e.name = text;
    e.visible = true;
    e.enabled = true;
    e.bounds = rect;
    e.window = window.title;
    return e;
}

Answer<Rect> element_visible_rect(const UiaClient& client, uint32_t id) { return element_rect(client, id); }

Answer<Point> element_point(const UiaClient& client, uint32_t id) {
    if (const auto* control = control_entry(client, id)) {
        // An element scrolled away comes into view first; failures count for nothing.
        if (bool offscreen = false; !pd::failed(client.automation.is_offscreen(control->element, offscreen)) && offscreen)
            client.automation.scroll_into_view(control->element);
    }
    auto rect = element_visible_rect(client, id);
    if (auto* f = std::get_if<Failure>(&rect)) return *f;
    const Rect r = std::get<Rect>(rect);
    if (r.width < 1 || r.height < 1) return Failure::fail("the element has no area on screen (hidden or scrolled away)");
    return Point{r.x + r.width / 2, r.y + r.height / 2};
}

bool prefers_patterns(const UiaClient& client, const UiaElement& e, uint32_t id) {
    const auto& a = client.automation;
    int type = 0;
    bool offscreen = true;
    if (!pd::failed(a.control_type(e, type)) && type == kMenuItemType && !pd::failed(a.is_offscreen(e, offscreen)) &&
        !offscreen) {
        auto bounds = element_bounds(client, id);
        if (auto* r = std::get_if<Rect>(&bounds); r && r->width > 0 && r->height > 0) return false;
    }
    pd::ToggleState t;
    bool selected = false;
    if (has(a.toggle_state(e, t)) || has(a.is_selected(e, selected))) return false;
    bool invoke = false;
    if (!pd::failed(a.has_invoke(e, invoke)) && invoke) return true;
    pd::ExpandCollapseState s;
    return has(a.expand_state(e, s));
}

Answer<std::string> click_ui_element(UiaClient& client, uint32_t id, uint32_t count, MouseButton button,
                                     WorkerState& state) {
    if (!client.elements.count(id)) return Failure::error("unknown element; find it again");
    if (const auto* control = control_entry(client, id);
        control && count < 2 && button == MouseButton::Left && prefers_patterns(client, control->element, id)) {
        auto& a = client.automation;
        bool invoke = false;
        if (!pd::failed(a.has_invoke(control->element, invoke)) && invoke && !pd::failed(a.invoke(control->element)))
            return std::string("invoke");
        pd::ExpandCollapseState s = pd::ExpandCollapseState::Collapsed;
        const pd::HRESULT read = a.expand_state(control->element, s);
        if (has(read)) {
            const bool expanded = !pd::failed(read) && s == pd::ExpandCollapseState::Expanded;
            const pd::HRESULT hr = expanded ? a.collapse(control->element) : a.expand(control->element);
            if (!pd::failed(hr)) return std::string("expand");
        }
    }
    auto point = raised_point(client, id, state);
    if (auto* f = std::get_if<Failure>(&point)) return *f;
    const Point p = std::get<Point>(point);
    if (auto failed = click_at_point(state.desktop(), p.x, p.y, count, button)) return Failure::error(*failed);
    return std::string("physical");
}

Answer<std::string> fill_element(UiaClient& client, uint32_t id, const std::string& text, WorkerState& state) {
    auto it = client.elements.find(id);
    if (it == client.elements.end()) return Failure::error("unknown element; find it again");
    const auto* control = std::get_if<ElementEntry::Control>(&it->second.value);
    if (!control) return Failure::error("text found by OCR cannot be filled; select the field itself");
    auto& a = client.automation;
    std::string value;
    bool read_only = true;
    if (!pd::failed(a.value(control->element, value, read_only)) && !read_only &&
        !pd::failed(a.set_value(control->element, text)))
        return std::string("value");
    bool focusable = false;
    if (pd::failed(a.is_keyboard_focusable(control->element, focusable)) || !focusable)
        return Failure::error("the element is not editable");
    auto raised = bring_to_foreground(state, control->window);
    if (auto* f = std::get_if<Failure>(&raised)) return *f;
    if (auto hr = a.set_focus(control->element); pd::failed(hr)) return com_failure(hr);
    if (auto failed = press_keys(state.desktop(), "Control+a")) return Failure::error(*failed);
    if (auto failed = text.empty() ? press_keys(state.desktop(), "Delete") : type_text(state.desktop(), text))
        return Failure::error(*failed);
    return std::string("keyboard");
}

Answer<Acted> check_element(UiaClient& client, uint32_t id, bool checked, bool click, WorkerState& state) {
    auto entry = element_by_id(client, id, "checked");
    if (auto* f = std::get_if<Failure>(&entry)) return *f;
    const UiaElement element = std::get<std::pair<UiaElement, WindowHandle>>(entry).first;
    auto& a = client.automation;
    int type = 0;
    if (auto hr = a.control_type(element, type); pd::failed(hr)) return com_failure(hr);
    const auto role_word = pd::role_of_control_type(type);
    const std::string role = role_word ? std::string(*role_word) : "unknown";
    CheckPatterns patterns;
    pd::ToggleState t;
    patterns.toggle = has(a.toggle_state(element, t));
    bool selected = false;
    if (!patterns.toggle && role == "radiobutton") patterns.selection = has(a.is_selected(element, selected));
    if (!patterns.toggle && !patterns.selection) {
        std::string class_name;
        if (pd::failed(a.class_name(element, class_name))) class_name.clear();
        return Acted{"none", Refusal::Kind{role, class_name}, std::nullopt, {}};
    }
    const std::string wanted = checked ? "true" : "false";
    const auto current = check_word(client, element, patterns);
    if (current && *current == wanted) return Acted{"none", std::nullopt, current, {}};
    if (!patterns.toggle && !checked) return Acted{"none", Refusal::Radio{}, std::nullopt, {}};
    if (!click) return Acted{"none", std::nullopt, current, {}};
    for (int clicks = 0; clicks < 3;) {
        const auto before = check_word(client, element, patterns);
        if (before && *before == wanted) break;
        auto point = raised_point(client, id, state);
        if (auto* f = std::get_if<Failure>(&point)) return *f;
        const Point p = std::get<Point>(point);
        if (auto failed = click_at_point(state.desktop(), p.x, p.y, 1, MouseButton::Left)) return Failure::error(*failed);
        ++clicks;
        if (!wait_state_change(client, element, before)) break;
    }
    return Acted{"click", std::nullopt, check_word(client, element, patterns), {}};
}

std::optional<UiaElement> find_scroll_pattern(const pd::Automation& a, const UiaElement& element, double x, double y) {
    UiaElement at = element;
    for (int i = 0; i < 40; ++i) {
        if (pd::ScrollState s; !pd::failed(a.scroll_state(at, s))) {
            const bool fits = x != 0   ? s.horizontally && (y == 0 || s.vertically)
                              : y != 0 ? s.vertically
                                       : s.horizontally || s.vertically;
            if (fits) return at;
        }
        std::optional<UiaElement> parent;
        if (pd::failed(a.parent(at, parent)) || !parent) break;
        at = *parent;
    }
    return std::nullopt;
}

namespace {

// The new percentage of one axis: -1 leaves it alone.
double scrolled_percent(double amount, double current, double view, int32_t extent) {
    if (amount == 0 || current < 0) return pd::UIA_ScrollPatternNoScroll;
    if (std::isfinite(current) && extent > 0 && view > 0 && view < 100)
        return std::clamp(current + amount * 100 / ((100 / view - 1) * extent), 0.0, 100.0);
    return current;
}

}  // namespace

Answer<Acted> scroll_element(UiaClient& client, bool has_element, uint32_t id, double x, double y, WorkerState& state) {
    auto& a = client.automation;
    WindowHandle window = 0;
    UiaElement target;
    if (has_element) {
        auto entry = element_by_id(client, id, "scrolled");
        if (auto* f = std::get_if<Failure>(&entry)) return *f;
        std::tie(target, window) = std::get<std::pair<UiaElement, WindowHandle>>(entry);
    } else {
        auto chosen = focus_app_window(state);
        if (auto* f = std::get_if<Failure>(&chosen)) return *f;
        const WindowFacts& w = std::get<WindowFacts>(chosen);
        window = w.window;
        bool focused_used = false;
        if (auto focus = state.desktop().focused(); focus && focus->window == w.window) {
            UiaElement f{*focus};
            pd::SimRect r;
            if (!pd::failed(a.bounding_rect(f, r)) && r.width > 0 && r.height > 0 && overlaps(to_rect(r), w.bounds())) {
                target = f;
                focused_used = true;
            }
        }
        if (!focused_used)
            if (auto hr = a.element_from_handle(w.window, target); pd::failed(hr)) return com_failure(hr);
    }

    // The Scroll pattern of the element or an ancestor, when one fits.
    if (auto owner = find_scroll_pattern(a, target, x, y)) {
        pd::ScrollState s;
        if (pd::failed(a.scroll_state(*owner, s))) s = pd::ScrollState{};
        pd::SimRect box;
        if (pd::failed(a.bounding_rect(*owner, box))) box = pd::SimRect{};
        const double horizontal = scrolled_percent(x, s.horizontal_percent, s.horizontal_view, box.width);
        const double vertical = scrolled_percent(y, s.vertical_percent, s.vertical_view, box.height);
        if (!pd::failed(a.set_scroll_percent(*owner, horizontal, vertical))) return Acted{"scroll", std::nullopt, std::nullopt, {}};
    }

    // Else the wheel over the element.
    Rect rect;
    if (has_element) {
        auto visible = element_visible_rect(client, id);
        if (auto* f = std::get_if<Failure>(&visible)) return *f;
        rect = std::get<Rect>(visible);
    } else {
        pd::SimRect r;
        if (auto hr = a.bounding_rect(target, r); pd::failed(hr)) return com_failure(hr);
        rect = to_rect(r);
    }
    if (auto facts = describe_window(state.desktop(), window)) cut_to(rect, facts->bounds());
    if (rect.width < 1 || rect.height < 1) return Failure::fail("the element has no area on screen to turn the wheel over");
    auto raised = bring_to_foreground(state, window);
    if (auto* f = std::get_if<Failure>(&raised)) return *f;
    if (auto failed = turn_wheel(state.desktop(), rect.x + rect.width / 2, rect.y + rect.height / 2, wheel_amount(x),
                                 -wheel_amount(y)))
        return Failure::error(*failed);
    return Acted{"wheel", std::nullopt, std::nullopt, {}};
}

Answer<Readiness> element_readiness(const UiaClient& client, uint32_t id, const Need& need, WorkerState& state) {
    auto it = client.elements.find(id);
    if (it == client.elements.end()) return Failure::error("unknown element; find it again");
    const auto* control = std::get_if<ElementEntry::Control>(&it->second.value);
    if (!control) return Readiness{Readiness::Ready{}};
    const auto& a = client.automation;
    auto first = element_visible_rect(client, id);
    if (auto* f = std::get_if<Failure>(&first)) return *f;
    Rect r = std::get<Rect>(first);
    if (bool offscreen = false; r.width < 1 || r.height < 1 ||
                                (!pd::failed(a.is_offscreen(control->element, offscreen)) && offscreen)) {
        a.scroll_into_view(control->element);  // failures ignored
        auto again = element_visible_rect(client, id);
        if (auto* f = std::get_if<Failure>(&again)) return *f;
        r = std::get<Rect>(again);
    }
    if (r.width < 1 || r.height < 1) return Readiness{Readiness::Offscreen{}};
    if (bool offscreen = false; !pd::failed(a.is_offscreen(control->element, offscreen)) && offscreen)
        return Readiness{Readiness::Offscreen{}};
    if (need.enabled) {
        bool enabled = true;
        if (auto hr = a.is_enabled(control->element, enabled); pd::failed(hr)) return com_failure(hr);
        if (!enabled) return Readiness{Readiness::Disabled{}};
    }
    if (need.editable) {
        std::string value;
        bool read_only = false;
        if (!pd::failed(a.value(control->element, value, read_only)) && read_only)
            return Readiness{Readiness::ReadOnly{}};
    }
    switch (need.pointer) {
        case PointerNeed::no: return Readiness{Readiness::Ready{}};
        case PointerNeed::click:
            if (prefers_patterns(client, control->element, id)) return Readiness{Readiness::Ready{}};
            break;
        case PointerNeed::wheel:
            if (find_scroll_pattern(a, control->element, 0, 0)) return Readiness{Readiness::Ready{}};
            break;
        default: break;
    }
    app_sleep(state, std::chrono::milliseconds(40));
    auto second = element_visible_rect(client, id);
    if (auto* f = std::get_if<Failure>(&second)) return *f;
    if (!(std::get<Rect>(second) == r)) return Readiness{Readiness::Moving{}};
    auto raised = bring_to_foreground(state, entry_window(it->second));
    if (auto* f = std::get_if<Failure>(&raised)) return *f;
    if (auto by = covering_description(client, control->element, control->window, r.x + r.width / 2, r.y + r.height / 2))
        return Readiness{Readiness::Covered{*by}};
    return Readiness{Readiness::Ready{}};
}

namespace {

// The nodes of an element: none, itself, or its children in its place.
std::vector<Node> build_nodes(const UiaClient& client, const UiaElement& e, int& budget, int depth) {
    if (depth > kSnapshotDepth || budget <= 0) return {};
    ElementFacts f = element_facts(client, e);
    if (f.name.empty() && is_item_role(f.role)) f.name = collect_element_text(client, e, 0).value_or("");
    std::vector<Node> children;
    std::vector<UiaElement> kids;
    if (!pd::failed(client.automation.children(e, kids)))
        for (const auto& k : kids) {
            auto nodes = build_nodes(client, k, budget, depth + 1);
            children.insert(children.end(), std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
        }
    const bool container = f.role == "pane" || f.role == "group" || f.role == "custom" || f.role == "unknown";
    if (f.name.empty() && container && depth > 0 && f.automation_id.empty()) return children;
    if (f.role == "text" && f.name.empty()) return {};
    budget = std::max(0, budget - 1);
    Node n;
    n.role = f.role;
    if (!f.name.empty()) n.name = f.name;
    n.value = f.value;
    if (!f.automation_id.empty()) n.automation_id = f.automation_id;
    n.checked = f.checked;
    if (!f.enabled) n.disabled = true;
    n.expanded = f.expanded;
    if (f.focused) n.focused = true;
    if (f.selected.value_or(false)) n.selected = true;
    if (children.size() == 1 && children[0].role == "text" && children[0].children.empty() &&
        children[0].name == n.name)
        children.clear();
    n.children = std::move(children);
    return {std::move(n)};
}

}  // namespace

Answer<Node> snapshot_windows(const UiaClient& client, const std::vector<WindowFacts>& windows, const std::string& app) {
    Node root;
    root.role = "application";
    root.name = app;
    int budget = kSnapshotNodes;
    for (const auto& w : windows) {
        UiaElement e;
        if (pd::failed(client.automation.element_from_handle(w.window, e))) continue;
        auto nodes = build_nodes(client, e, budget, 0);
        Node window = nodes.empty() ? Node{} : std::move(nodes.front());
        window.role = "window";
        if (!w.title.empty()) window.name = w.title;
        root.children.push_back(std::move(window));
    }
    return root;
}

}  // namespace mendrel::desktop
