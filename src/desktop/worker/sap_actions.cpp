// The actions on SAP GUI elements: scripting members first, the mouse or
// the keyboard where a member is missing or refuses.

#include <algorithm>

#include "core/quote.hpp"
#include "core/unicode_text.hpp"
#include "desktop/apps/windows.hpp"
#include "desktop/ui/input.hpp"
#include "desktop/worker/sap.hpp"
#include "desktop/ui/text_match.hpp"

namespace mendrel::desktop {

namespace {

// The size test comes first because std::equal reads as many characters from b as a holds. The
// cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// What a click tries before the mouse. Each plan ends in sap_physical_click when its scripting
// members refuse.
enum class Plan { Generic, Double, Press, Select, Toggle, Focus };

// The order of the tests decides: the button comes before the count, and the count before the
// type. A right double-click is therefore Generic, and a left double-click on a GuiButton is
// Double rather than Press. Types are compared with exact case, only the subtype without it.
Plan sap_click_plan(const SapNode& n, uint32_t count, MouseButton button) {
    if (button != MouseButton::Left) return Plan::Generic;
    if (count > 1) return Plan::Double;
    const std::string& t = n.type;
    if (t == "GuiButton") return Plan::Press;
    if (t == "GuiTab" || t == "GuiMenu" || t == "GuiRadioButton") return Plan::Select;
    if (t == "GuiCheckBox") return Plan::Toggle;
    if (t == "GuiComboBox" || t == "GuiTextField" || t == "GuiCTextField" || t == "GuiOkCodeField" ||
        t == "GuiPasswordField" || (t == "GuiShell" && same_ignoring_ascii_case(n.subtype, "TextEdit")))
        return Plan::Focus;
    return Plan::Generic;
}

// Call this only with a result that holds an error, since it is dereferenced unchecked.
Failure from_input(const InputResult& r) { return Failure::error(*r); }

// The app window raised for real input; stored as the last window.
Answer<std::monostate> raise_app_window(WorkerState& state) {
    auto window = focus_app_window(state);
    if (auto* f = std::get_if<Failure>(&window)) return *f;
    return bring_to_foreground(state, std::get<WindowFacts>(window).window);
}

// The area is tested before the window is raised, so an element that cannot be clicked fails
// without changing the foreground window.
Answer<std::string> sap_physical_click(WorkerState& state, const SapElement& e, uint32_t count, MouseButton button) {
    if (!e.node.has_area()) return Failure::fail("the SAP element has no area on screen");
    auto raised = raise_app_window(state);
    if (auto* f = std::get_if<Failure>(&raised)) return *f;
    // The centre in whole pixels: left 100 and width 51 give x = 100 + 25 = 125.
    const int32_t x = e.node.left + e.node.width / 2, y = e.node.top + e.node.height / 2;
    if (auto r = click_at_point(state.desktop(), x, y, count, button)) return from_input(r);
    return std::string("physical");
}

std::string check_word(bool b) { return b ? "true" : "false"; }

}  // namespace

// The element is looked up again on each call, so a stale id fails here before anything is
// touched. The returned word names the route that worked. A refused scripting member is no error
// in itself, it only leads to the next route.
Answer<std::string> sap_click(WorkerState& state, uint32_t id, uint32_t count, MouseButton button) {
    auto found = sap_lookup(state.desktop(), state.sap, id);
    if (auto* f = std::get_if<Failure>(&found)) return *f;
    const SapElement& e = std::get<SapElement>(found);
    switch (sap_click_plan(e.node, count, button)) {
        case Plan::Press:
            if (sap_run(e.object, "Press")) return std::string("sap_press");
            // The result is ignored: focus only prepares the mouse click that follows.
            sap_run(e.object, "SetFocus");
            return sap_physical_click(state, e, count, button);
        case Plan::Select:
            if (sap_run(e.object, "Select")) return std::string("sap_select");
            if (sap_run(e.object, "Press")) return std::string("sap_press");
            return sap_physical_click(state, e, count, button);
        case Plan::Toggle:
            // The new state is the opposite of the one read, so an unreadable Selected leaves
            // nothing to put and the mouse does the toggling.
            if (auto s = sap_get_bool(e.object, "Selected"))
                if (sap_put(e.object, "Selected", Variant::flag(!*s))) return std::string("sap_toggle");
            return sap_physical_click(state, e, count, button);
        case Plan::Focus:
            if (sap_run(e.object, "SetFocus")) return std::string("sap_focus");
            return sap_physical_click(state, e, count, button);
        case Plan::Double:
            sap_run(e.object, "SetFocus");
            if (sap_run(e.object, "DoubleClick")) return std::string("sap_double_click");
            return sap_physical_click(state, e, count, MouseButton::Left);
        case Plan::Generic:
            // Press and Select stand for a plain left click. A right or middle click must reach
            // the element through the mouse to keep its meaning.
            if (count < 2 && button == MouseButton::Left) {
                if (sap_run(e.object, "Press")) return std::string("sap_press");
                if (sap_run(e.object, "Select")) return std::string("sap_select");
            }
            return sap_physical_click(state, e, count, button);
    }
    // Each case above returns, so this line serves only a value outside the enumerators.
    return sap_physical_click(state, e, count, button);
}

// Putting Text replaces the whole content in one step. The keyboard route copies that effect by
// selecting everything before it types.
Answer<std::string> sap_fill(WorkerState& state, uint32_t id, const std::string& value) {
    auto found = sap_lookup(state.desktop(), state.sap, id);
    if (auto* f = std::get_if<Failure>(&found)) return *f;
    const SapElement& e = std::get<SapElement>(found);
    // An unreadable changeable state counts as true, so only an element that reads as not
    // changeable is refused.
    if (!e.node.changeable) return Failure::error("the SAP element is not editable");
    sap_run(e.object, "SetFocus");
    if (sap_put(e.object, "Text", Variant::text(value))) return std::string("sap_text");
    // Keystrokes go to the foreground window, so the app window is raised before focus is set
    // again and keys are sent.
    auto raised = raise_app_window(state);
    if (auto* f = std::get_if<Failure>(&raised)) return *f;
    if (!sap_run(e.object, "SetFocus") && e.node.has_area()) {
        const int32_t x = e.node.left + e.node.width / 2, y = e.node.top + e.node.height / 2;
        if (auto r = click_at_point(state.desktop(), x, y, 1, MouseButton::Left)) return from_input(r);
    }
    if (auto r = press_keys(state.desktop(), "Control+a")) return from_input(r);
    // Typing replaces the selected text. An empty value has nothing to type, so Delete removes the
    // selection instead.
    if (!value.empty()) {
        if (auto r = type_text(state.desktop(), value)) return from_input(r);
    } else if (auto r = press_keys(state.desktop(), "Delete")) {
        return from_input(r);
    }
    return std::string("keyboard");
}

// With click false this only reports the state. A wrong kind of element or an impossible request
// is answered as a refusal inside Acted, while a scripting member that fails is a Failure.
Answer<Acted> sap_check(WorkerState& state, uint32_t id, bool checked, bool click) {
    auto found = sap_lookup(state.desktop(), state.sap, id);
    if (auto* f = std::get_if<Failure>(&found)) return *f;
    const SapElement& e = std::get<SapElement>(found);
    const bool checkbox = same_ignoring_ascii_case(e.node.type, "GuiCheckBox"), radio = same_ignoring_ascii_case(e.node.type, "GuiRadioButton");
    Acted a;
    a.method = "none";
    if (!checkbox && !radio) {
        a.refused = Refusal::Kind{sap_role_of(e.node.type, e.node.subtype), e.node.type};
        return a;
    }
    const std::optional<bool> s = sap_get_bool(e.object, "Selected");
    if (radio) {
        // A selected radio button is not cleared by acting on it, so asking for unchecked is
        // refused, with or without click.
        if (s == true && !checked) {
            a.refused = Refusal::Radio{};
            a.checked = "true";
            return a;
        }
        // An unreadable state compares unequal to true, so Select still runs for it.
        if (click && checked && s != true) {
            if (!sap_run(e.object, "Select")) return Failure::fail("could not select SAP radio button");
            a.method = "sap_select";
            // Select ran: only a state that reads false says otherwise.
            a.checked = check_word(sap_get_bool(e.object, "Selected") != false);
            return a;
        }
        a.checked = check_word(s == true);
        return a;
    }
    // A readable state is put only when it differs. An unreadable one is put only when checked is
    // wanted; with checked false it falls through and is reported as "false".
    if (click && ((s && *s != checked) || (!s && checked))) {
        if (!sap_put(e.object, "Selected", Variant::flag(checked)))
            return Failure::fail("could not set SAP checkbox Selected state");
        a.method = "sap_selected";
        // The put went through: an unreadable state is taken as the one put.
        a.checked = check_word(sap_get_bool(e.object, "Selected").value_or(checked));
        return a;
    }
    a.checked = check_word(s == true);
    return a;
}

// Four passes over all entries, the stricter first: exact value, exact key, then value and key
// without case. With entries DE/Germany and germany/X, the option "germany" picks the second: its
// key matches in pass 1, before pass 2 would reach the value Germany.
std::optional<SapComboEntry> match_combobox_entry(const std::vector<SapComboEntry>& entries, std::string_view option) {
    const std::string o = collapse_ui_text_whitespace(option);
    // An entry may have an empty key or value, which an empty option would otherwise match.
    if (o.empty()) return std::nullopt;
    const std::string lower = unicode::to_lower(o);
    for (int pass = 0; pass < 4; ++pass)
        for (const auto& e : entries) {
            const std::string v = collapse_ui_text_whitespace(pass % 2 == 0 ? e.value : e.key);
            if (pass < 2 ? v == o : unicode::to_lower(v) == lower) return e;
        }
    return std::nullopt;
}

Answer<Acted> sap_select(WorkerState& state, uint32_t id, const std::vector<std::string>& options) {
    auto found = sap_lookup(state.desktop(), state.sap, id);
    if (auto* f = std::get_if<Failure>(&found)) return *f;
    const SapElement& e = std::get<SapElement>(found);
    Acted a;
    a.method = "none";
    if (!same_ignoring_ascii_case(e.node.type, "GuiComboBox")) {
        a.refused = Refusal::Kind{sap_role_of(e.node.type, e.node.subtype), e.node.type};
        return a;
    }
    if (options.size() != 1) {
        a.refused = Refusal::Single{true};
        return a;
    }
    std::vector<SapComboEntry> entries;
    if (DispatchRef list = sap_get_object(e.object, "Entries")) {
        // An unreadable or negative Count gives no entries, and of 600 entries only the first 500
        // can be matched.
        const int32_t n = std::clamp(sap_get_i32(list, "Count").value_or(0), 0, 500);
        for (int32_t i = 0; i < n; ++i) {
            DispatchRef entry = sap_call_object(list, "ElementAt", {Variant::int32(i)});
            // Skipped entries shift the positions in the vector away from those in the list. That
            // does no harm because the choice is put by key, not by index.
            if (!entry) continue;
            SapComboEntry c{sap_get_text(entry, "Key").value_or(""), sap_get_text(entry, "Value").value_or("")};
            if (c.key.empty() && c.value.empty()) continue;
            entries.push_back(std::move(c));
        }
    }
    if (auto match = match_combobox_entry(entries, options[0])) {
        // The key is put even when the option matched the value; the answer reports the label,
        // which is the value where there is one.
        if (!sap_put(e.object, "Key", Variant::text(match->key)))
            return Failure::fail("could not set SAP combobox Key to " + quote_text(match->key));
        a.method = "sap_key";
        a.selected = {match->label()};
        return a;
    }
    // The refusal carries at most 20 labels, to show what could have been chosen.
    Refusal::Missing missing;
    missing.option = options[0];
    for (size_t i = 0; i < entries.size() && i < 20; ++i) missing.options.push_back(entries[i].label());
    a.refused = std::move(missing);
    return a;
}

// The first obstacle found is the answer: no area, then read-only, then disabled. An element that
// must be both editable and enabled is thus reported as ReadOnly.
Answer<Readiness> sap_ready(WorkerState& state, uint32_t id, const Need& need) {
    auto found = sap_lookup(state.desktop(), state.sap, id);
    if (auto* f = std::get_if<Failure>(&found)) return *f;
    const SapNode& n = std::get<SapElement>(found).node;
    if (!n.has_area()) return Readiness{Readiness::Offscreen{}};
    if (need.editable && !n.changeable) return Readiness{Readiness::ReadOnly{}};
    // Enabled is judged by changeable, and only for these roles. An element of another role, such
    // as plain text, may be unchangeable and still be ready.
    if (need.enabled && !n.changeable) {
        const std::string role = sap_role_of(n.type, n.subtype);
        for (std::string_view r : {"edit", "menu", "button", "tabitem", "checkbox", "combobox", "radiobutton"})
            if (role == r) return Readiness{Readiness::Disabled{}};
    }
    return Readiness{Readiness::Ready{}};
}

// The rectangle is passed on as read, so it can have zero size; unlike the click, nothing here
// asks for an area.
Answer<Rect> sap_element_bounds(WorkerState& state, uint32_t id) {
    auto found = sap_lookup(state.desktop(), state.sap, id);
    if (auto* f = std::get_if<Failure>(&found)) return *f;
    const SapNode& n = std::get<SapElement>(found).node;
    return Rect{n.left, n.top, n.width, n.height};
}

}  // namespace mendrel::desktop
