#include "desktop/apps/elements.hpp"

#include <cmath>

#include "desktop/apps/windows.hpp"
#include "desktop/worker/input.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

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

Answer<Point> element_point(const UiaClient& client, uint32_t id) {
    auto rect = element_rect(client, id);
    if (auto* f = std::get_if<Failure>(&rect)) return *f;
    const Rect r = std::get<Rect>(rect);
    if (r.width <= 0 || r.height <= 0) return Failure::fail("the element has no area on screen (hidden or scrolled away)");
    return Point{r.x + r.width / 2, r.y + r.height / 2};
}

Answer<Readiness> element_readiness(const UiaClient& client, uint32_t id, const Need& need, WorkerState& state) {
    (void)state;
    auto it = client.elements.find(id);
    if (it == client.elements.end()) return Failure::error("unknown element; find it again");
    auto first = element_rect(client, id);
    if (auto* f = std::get_if<Failure>(&first)) return *f;
    const Rect r = std::get<Rect>(first);
    if (r.width <= 0 || r.height <= 0) return Readiness{Readiness::Offscreen{}};
    const auto* control = std::get_if<ElementEntry::Control>(&it->second.value);
    if (!control) return Readiness{Readiness::Ready{}};
    const auto& a = client.automation;
    bool offscreen = false;
    if (!pd::failed(a.is_offscreen(control->element, offscreen)) && offscreen) return Readiness{Readiness::Offscreen{}};
    if (need.enabled) {
        bool enabled = true;
        if (!pd::failed(a.is_enabled(control->element, enabled)) && !enabled) return Readiness{Readiness::Disabled{}};
    }
    if (need.editable) {
        std::string value;
        bool read_only = false;
        if (!pd::failed(a.value(control->element, value, read_only)) && read_only) return Readiness{Readiness::ReadOnly{}};
    }
    auto second = element_rect(client, id);
    if (auto* f = std::get_if<Failure>(&second)) return *f;
    if (!(std::get<Rect>(second) == r)) return Readiness{Readiness::Moving{}};
    if (need.pointer != PointerNeed::no) {
        if (auto by = covering_description(client, control->element, control->window, r.x + r.width / 2,
                                           r.y + r.height / 2))
            return Readiness{Readiness::Covered{*by}};
    }
    return Readiness{Readiness::Ready{}};
}

namespace {

// Brings the element's own window up and gives the point input reaches.
Answer<Point> raised_point(UiaClient& client, uint32_t id, WorkerState& state) {
    auto point = element_point(client, id);
    if (auto* f = std::get_if<Failure>(&point)) return *f;
    auto window = element_window(client, id);
    if (auto* f = std::get_if<Failure>(&window)) return *f;
    auto raised = bring_to_foreground(state, std::get<WindowHandle>(window));
    if (auto* f = std::get_if<Failure>(&raised)) return *f;
    return std::get<Point>(point);
}

}  // namespace

Answer<std::string> click_ui_element(UiaClient& client, uint32_t id, uint32_t count, MouseButton button,
                                     WorkerState& state) {
    auto it = client.elements.find(id);
    if (it == client.elements.end()) return Failure::error("unknown element; find it again");
    if (auto* control = std::get_if<ElementEntry::Control>(&it->second.value);
        control && button == MouseButton::Left && count <= 1) {
        auto& a = client.automation;
        pd::ExpandCollapseState ec;
        const bool expandable = !pd::failed(a.expand_state(control->element, ec));
        const auto* sim = a.desktop().control(control->element.ref);
        if (sim && sim->invokable && sim->enabled && !expandable) {
            if (!pd::failed(a.invoke(control->element))) return std::string("invoke");
        }
        if (expandable && sim && sim->enabled && !sim->invokable) {
            const pd::HRESULT hr = ec == pd::ExpandCollapseState::Collapsed ? a.expand(control->element)
                                                                            : a.collapse(control->element);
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
    bool read_only = false;
    const pd::HRESULT hr = a.value(control->element, value, read_only);
    if (hr == pd::UIA_E_ELEMENTNOTAVAILABLE) return com_failure(hr);
    if (pd::failed(hr) || read_only) return Failure::fail("the element is not editable");
    if (!pd::failed(a.set_value(control->element, text))) {
        std::string now;
        if (!pd::failed(a.value(control->element, now, read_only)) && now == text) return std::string("value");
    }
    // The keyboard: focus the field, select what it holds, type over it.
    auto point = raised_point(client, id, state);
    if (auto* f = std::get_if<Failure>(&point)) return *f;
    a.set_focus(control->element);
    if (auto failed = press_keys(state.desktop(), "Control+a")) return Failure::error(*failed);
    if (auto failed = press_keys(state.desktop(), "Delete")) return Failure::error(*failed);
    if (auto failed = type_text(state.desktop(), text)) return Failure::error(*failed);
    return std::string("keyboard");
}

Answer<Acted> check_element(UiaClient& client, uint32_t id, bool checked, bool click, WorkerState& state) {
    auto entry = element_by_id(client, id, "checked");
    if (auto* f = std::get_if<Failure>(&entry)) return *f;
    const auto element = std::get<std::pair<UiaElement, WindowHandle>>(entry).first;
    auto& a = client.automation;
    const std::string wanted = checked ? "true" : "false";
    const auto before = state_word(client, element);
    if (before && *before == wanted) return state_answer(client, element, "none", std::nullopt);
    pd::ToggleState t;
    const bool toggles = a.toggle_state(element, t) != pd::E_NOINTERFACE;
    bool selected = false;
    const bool selects = !toggles && a.is_selected(element, selected) != pd::E_NOINTERFACE;
    if (!toggles && !selects) {
        std::string class_name;
        a.class_name(element, class_name);
        int type = 0;
        a.control_type(element, type);
        const auto role = pd::role_of_control_type(type);
        return Acted{"none", Refusal::Kind{role ? std::string(*role) : "unknown", class_name}, std::nullopt, {}};
    }
    if (selects && !checked) return state_answer(client, element, "none", Refusal::Radio{});
    std::string method;
    if (click) {
        auto point = raised_point(client, id, state);
        if (auto* f = std::get_if<Failure>(&point)) return *f;
        const Point p = std::get<Point>(point);
        if (auto failed = click_at_point(state.desktop(), p.x, p.y, 1, MouseButton::Left)) return Failure::error(*failed);
        method = "click";
    } else if (toggles) {
        if (auto hr = a.toggle(element); pd::failed(hr)) return com_failure(hr);
        method = "toggle";
    } else {
        if (auto hr = a.select(element); pd::failed(hr)) return com_failure(hr);
        method = "select";
    }
    wait_state_change(client, element, before);
    return state_answer(client, element, method, std::nullopt);
}

Answer<Acted> scroll_element(UiaClient& client, bool has_element, uint32_t id, double x, double y, WorkerState& state) {
    Point p;
    if (has_element) {
        auto entry = element_by_id(client, id, "scrolled");
        if (auto* f = std::get_if<Failure>(&entry)) return *f;
        auto point = element_point(client, id);
        if (auto* f = std::get_if<Failure>(&point)) {
            if (f->message.starts_with("the element has no area"))
                return Failure::fail("the element has no area on screen to turn the wheel over");
            return *f;
        }
        p = std::get<Point>(point);
        auto window = element_window(client, id);
        if (auto* f = std::get_if<Failure>(&window)) return *f;
        auto raised = bring_to_foreground(state, std::get<WindowHandle>(window));
        if (auto* f = std::get_if<Failure>(&raised)) return *f;
    } else {
        auto window = remember_app_window(state);
        if (auto* f = std::get_if<Failure>(&window)) return *f;
        const WindowFacts& w = std::get<WindowFacts>(window);
        auto raised = bring_to_foreground(state, w.window);
        if (auto* f = std::get_if<Failure>(&raised)) return *f;
        p = {w.x + w.width / 2, w.y + w.height / 2};
    }
    const auto amount = [](double v) { return int32_t(std::clamp(std::round(v), -12000.0, 12000.0)); };
    if (auto failed = turn_wheel(state.desktop(), p.x, p.y, amount(x), -amount(y))) return Failure::error(*failed);
    return Acted{"wheel", std::nullopt, std::nullopt, {}};
}

namespace {

Node node_of(const UiaClient& client, const UiaElement& e, int depth) {
    const ElementInfo info = element_role_name(client, e, {});
    Node n;
    n.role = info.element.role;
    if (!info.element.name.empty()) n.name = info.element.name;
    // element_role_name never reads a password field's value.
    if (info.element.value && !info.element.value->empty()) n.value = info.element.value;
    if (!info.element.automation_id.empty()) n.automation_id = info.element.automation_id;
    n.checked = state_word(client, e);
    if (!info.element.enabled) n.disabled = true;
    pd::ExpandCollapseState ec;
    if (!pd::failed(client.automation.expand_state(e, ec))) n.expanded = ec == pd::ExpandCollapseState::Expanded;
    if (info.focused) n.focused = true;
    bool selected = false;
    if (!pd::failed(client.automation.is_selected(e, selected)) && selected) n.selected = true;
    if (depth < 64) {
        std::vector<UiaElement> kids;
        if (!pd::failed(client.automation.children(e, kids)))
            for (const auto& k : kids) n.children.push_back(node_of(client, k, depth + 1));
    }
    return n;
}

}  // namespace

Answer<Node> snapshot_windows(const UiaClient& client, const std::vector<WindowFacts>& windows, const std::string& app) {
    Node root;
    root.role = "app";
    if (!app.empty()) root.name = app;
    for (const auto& w : windows) {
        UiaElement e;
        if (pd::failed(client.automation.element_from_handle(w.window, e))) continue;
        root.children.push_back(node_of(client, e, 0));
    }
    return root;
}

}  // namespace mendrel::desktop
