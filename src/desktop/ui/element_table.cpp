#include "desktop/ui/element_table.hpp"

#include <algorithm>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "desktop/ui/window_facts.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

namespace {

constexpr uint32_t kLastUiaId = 2147483647u;

bool is_item_role_name(std::string_view role) {
    static const std::string_view items[] = {"button",   "tabitem",  "menuitem",  "listitem",    "treeitem",
                                             "checkbox", "dataitem", "hyperlink", "splitbutton", "radiobutton"};
    return std::find(std::begin(items), std::end(items), role) != std::end(items);
}

std::string role_name(const UiaClient& client, const UiaElement& e) {
    int type = 0;
    if (pd::failed(client.automation.control_type(e, type))) return "unknown";
    auto role = pd::role_of_control_type(type);
    return role ? std::string(*role) : "unknown";
}

std::string json_quoted(std::string_view text) {
    std::string out;
    json::write_string(out, text);
    return out;
}

void cut_to(Rect& r, const Rect& w) {
    const int64_t left = std::max<int64_t>(r.x, w.x), top = std::max<int64_t>(r.y, w.y);
    const int64_t right = std::min<int64_t>(int64_t(r.x) + r.width, int64_t(w.x) + w.width);
    const int64_t bottom = std::min<int64_t>(int64_t(r.y) + r.height, int64_t(w.y) + w.height);
    r = {int32_t(left), int32_t(top), int32_t(std::max<int64_t>(0, right - left)),
         int32_t(std::max<int64_t>(0, bottom - top))};
}

Rect to_rect(const pd::SimRect& r) { return {r.x, r.y, r.width, r.height}; }

std::optional<WindowHandle> root_at(const UiaClient& client, int32_t x, int32_t y) {
    return client.automation.desktop().window_at(x, y);
}

}  // namespace

Failure com_failure(pd::HRESULT hr) {
    if (hr == pd::UIA_E_ELEMENTNOTAVAILABLE) return Failure::fail("the element is no longer there");
    return Failure::error(pd::hresult_text(hr));
}

std::variant<UiaClient, std::string> init_ui_automation(pd::Desktop& desktop) {
    std::optional<pd::Automation> automation;
    const pd::HRESULT hr = pd::Automation::create(desktop, automation);
    if (pd::failed(hr)) return pd::hresult_text(hr);
    return UiaClient{std::move(*automation), {}, 1};
}

uint32_t add_element_entry(UiaClient& client, ElementEntry entry) {
    if (client.elements.size() > 4095) client.elements.clear();
    const uint32_t id = client.next_id;
    client.next_id = id >= kLastUiaId ? 1 : id + 1;
    if (auto* c = std::get_if<ElementEntry::Control>(&entry.value)) client.automation.handed_out(c->element);
    client.elements[id] = std::move(entry);
    return id;
}

void clear_element_table(UiaClient& client) { client.elements.clear(); }

Answer<std::pair<UiaElement, WindowHandle>> element_by_id(const UiaClient& client, uint32_t id,
                                                          std::string_view verb) {
    auto it = client.elements.find(id);
    if (it == client.elements.end()) return Failure::error("unknown element; find it again");
    if (std::holds_alternative<ElementEntry::OcrText>(it->second.value))
        return Failure::error("text found by OCR cannot be " + std::string(verb) + "; select the control itself");
    const auto& c = std::get<ElementEntry::Control>(it->second.value);
    return std::pair{c.element, c.window};
}

Answer<Rect> visible_rect(const UiaClient& client, const UiaElement& element, std::optional<WindowHandle> window) {
    pd::SimRect raw;
    if (auto hr = client.automation.bounding_rect(element, raw); pd::failed(hr)) return com_failure(hr);
    Rect r = to_rect(raw);
    if (window) {
        if (auto facts = describe_window(client.automation.desktop(), *window)) cut_to(r, facts->bounds());
    }
    UiaElement at = element;
    for (int i = 0; i < 40 && r.width > 0 && r.height > 0; ++i) {
        std::optional<UiaElement> parent;
        if (pd::failed(client.automation.parent(at, parent)) || !parent) break;
        at = *parent;
        bool scrolls = false;
        if (pd::failed(client.automation.has_pattern(at, pd::UIA_ScrollPatternId, scrolls)) || !scrolls) continue;
        // An open dropdown's items are not cut by the combobox's closed box.
        if (int type = 0; !pd::failed(client.automation.control_type(at, type)) && type == 50003) continue;  // ComboBox
        pd::SimRect ar;
        if (pd::failed(client.automation.bounding_rect(at, ar)) || ar.width <= 0 || ar.height <= 0) continue;
        cut_to(r, to_rect(ar));
    }
    return r;
}

Answer<Rect> element_rect(const UiaClient& client, uint32_t id) {
    auto it = client.elements.find(id);
    if (it == client.elements.end()) return Failure::error("unknown element; find it again");
    if (auto* ocr = std::get_if<ElementEntry::OcrText>(&it->second.value)) return ocr->rect;
    const auto& c = std::get<ElementEntry::Control>(it->second.value);
    return visible_rect(client, c.element, c.window);
}

Answer<Rect> element_bounds(const UiaClient& client, uint32_t id) {
    auto it = client.elements.find(id);
    if (it == client.elements.end()) return Failure::error("unknown element; find it again");
    if (auto* ocr = std::get_if<ElementEntry::OcrText>(&it->second.value)) return ocr->rect;
    const auto& c = std::get<ElementEntry::Control>(it->second.value);
    pd::SimRect raw;
    if (auto hr = client.automation.bounding_rect(c.element, raw); pd::failed(hr)) return com_failure(hr);
    return to_rect(raw);
}

Answer<WindowHandle> element_window(const UiaClient& client, uint32_t id) {
    auto it = client.elements.find(id);
    if (it == client.elements.end()) return Failure::error("unknown element; find it again");
    if (auto* ocr = std::get_if<ElementEntry::OcrText>(&it->second.value)) return ocr->window;
    const auto& c = std::get<ElementEntry::Control>(it->second.value);
    return element_root_window(client, c.element).value_or(c.window);
}

bool subtree_contains(const UiaClient& client, const UiaElement& container, const UiaElement& element) {
    std::vector<UiaElement> all;
    if (pd::failed(client.automation.find_all(container, pd::TreeScope_Subtree, {}, all))) return false;
    if (all.size() > 2000) all.resize(2000);
    return std::any_of(all.begin(), all.end(), [&](const UiaElement& e) { return client.automation.compare(e, element); });
}

std::optional<WindowHandle> covering_window(const UiaClient& client, uint32_t id) {
    auto it = client.elements.find(id);
    if (it == client.elements.end() || !std::holds_alternative<ElementEntry::Control>(it->second.value))
        return std::nullopt;
    const auto& c = std::get<ElementEntry::Control>(it->second.value);
    auto rect = element_rect(client, id);
    if (std::holds_alternative<Failure>(rect)) return std::nullopt;
    const Rect r = std::get<Rect>(rect);
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    const auto top = root_at(client, r.x + r.width / 2, r.y + r.height / 2);
    if (!top) return std::nullopt;
    const WindowHandle own = element_root_window(client, c.element).value_or(c.window);
    if (*top == own) return std::nullopt;
    UiaElement win;
    if (pd::failed(client.automation.element_from_handle(*top, win))) return top;
    if (subtree_contains(client, win, c.element)) return std::nullopt;
    return top;
}

std::optional<std::string> covering_description(const UiaClient& client, const UiaElement& element,
                                                WindowHandle window, int32_t x, int32_t y) {
    const auto top = root_at(client, x, y);
    std::optional<UiaElement> at;
    {
        UiaElement e;
        if (!pd::failed(client.automation.element_from_point(x, y, e))) at = e;
    }
    const WindowHandle own = element_root_window(client, element).value_or(window);
    if (top && *top != own) {
        std::optional<UiaElement> win;
        UiaElement w;
        if (!pd::failed(client.automation.element_from_handle(*top, w))) win = w;
        if (win && subtree_contains(client, *win, element)) return std::nullopt;
        if (win && at && is_within(client, *at, *win)) return describe_uia_element(client, *at);
        if (win) return describe_uia_element(client, *win);
        if (at) return describe_uia_element(client, *at);
        if (auto facts = describe_window(client.automation.desktop(), *top)) return "the window " + quote_text(facts->title);
        return std::string("another window");
    }
    if (at && !is_within(client, *at, element) && !is_within(client, element, *at))
        return describe_uia_element(client, *at);
    return std::nullopt;
}

std::string describe_uia_element(const UiaClient& client, const UiaElement& element) {
    const std::string role = role_name(client, element);
    std::string name;
    if (std::string raw; !pd::failed(client.automation.name(element, raw))) name = std::string(trim_unicode_space(raw));
    if (name.empty() && is_item_role_name(role)) name = collect_element_text(client, element, 0).value_or("");
    if (!name.empty()) return "{ role: " + json_quoted(role) + ", name: " + json_quoted(name) + " }";
    UiaElement at = element;
    for (int i = 0; i < 8; ++i) {
        std::optional<UiaElement> parent;
        if (pd::failed(client.automation.parent(at, parent)) || !parent) break;
        at = *parent;
        std::string pname;
        if (pd::failed(client.automation.name(at, pname))) continue;
        const std::string trimmed(trim_unicode_space(pname));
        if (!trimmed.empty())
            return "{ role: " + json_quoted(role) + " } in { role: " + json_quoted(role_name(client, at)) +
                   ", name: " + json_quoted(trimmed) + " }";
    }
    return "{ role: " + json_quoted(role) + " }";
}

bool is_within(const UiaClient& client, const UiaElement& element, const UiaElement& ancestor) {
    std::optional<UiaElement> at = element;
    for (int i = 0; i < 40 && at; ++i) {
        if (client.automation.compare(*at, ancestor)) return true;
        std::optional<UiaElement> parent;
        if (pd::failed(client.automation.parent(*at, parent))) return false;
        at = parent;
    }
    return false;
}

std::optional<std::string> collect_element_text(const UiaClient& client, const UiaElement& element, int depth) {
    if (depth > 3) return std::nullopt;
    std::vector<UiaElement> kids;
    if (pd::failed(client.automation.children(element, kids)) || kids.empty()) return std::nullopt;
    for (const auto& kid : kids) {
        std::string name;
        if (!pd::failed(client.automation.name(kid, name))) {
            const std::string trimmed(trim_unicode_space(name));
            if (!trimmed.empty()) return trimmed;
        }
        if (auto deeper = collect_element_text(client, kid, depth + 1)) return deeper;
    }
    return std::nullopt;
}

std::string element_text(const UiaClient& client, const UiaElement& element) {
    bool password = false;
    const bool known = !pd::failed(client.automation.is_password(element, password));
    if (!(known && password)) {
        std::string value;
        bool read_only = false;
        if (!pd::failed(client.automation.value(element, value, read_only))) {
            const std::string trimmed(trim_unicode_space(value));
            if (!trimmed.empty()) return trimmed;
        }
    }
    std::string name;
    if (!pd::failed(client.automation.name(element, name))) {
        const std::string trimmed(trim_unicode_space(name));
        if (!trimmed.empty()) return trimmed;
    }
    return collect_element_text(client, element, 0).value_or("");
}

std::optional<WindowHandle> element_root_window(const UiaClient& client, const UiaElement& element) {
    std::optional<UiaElement> at = element;
    for (int i = 0; i < 40 && at; ++i) {
        WindowHandle handle = 0;
        if (!pd::failed(client.automation.native_window(*at, handle)) && handle) return handle;
        std::optional<UiaElement> parent;
        if (pd::failed(client.automation.parent(*at, parent))) return std::nullopt;
        at = parent;
    }
    return std::nullopt;
}

}  // namespace mendrel::desktop
