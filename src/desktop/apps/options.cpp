/*
 * Selects options by their text in a list or a combobox, through UI Automation for reading and
 * real mouse clicks for acting. select_options looks up the control and branches on its role; both
 * branches read the items, match the wanted texts, scroll each target into view, raise the window,
 * check that nothing covers the point, click, and wait for the selection to show. What stops a
 * selection comes back as a refusal inside Acted when the control or option does not allow it, and
 * as a Failure when a step itself failed. The waits are bounded, and the answer carries the
 * selection as read afterwards, not as requested. dismiss_click stands apart and presses one
 * matching element of a window.
 */
#include "desktop/apps/options.hpp"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <thread>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "desktop/apps/windows.hpp"
#include "desktop/ui/input.hpp"
#include "desktop/ui/text_match.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

namespace {

// Yields 0 when the type cannot be read; list_items then treats the control as an ordinary
// container.
int type_of(const UiaClient& client, const UiaElement& e) {
    int type = 0;
    if (pd::failed(client.automation.control_type(e, type))) return 0;
    return type;
}

// The form for comparisons that ignore case and runs of whitespace. Both sides must go through it,
// or equal texts will not match.
std::string norm(std::string_view text) { return unicode::to_lower(collapse_ui_text_whitespace(text)); }

Point centre(const Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// The rectangle goes to out as soon as it could be read, even if the answer is then false for an
// empty or offscreen element. An offscreen state that cannot be read counts as on screen, which
// leaves the decision to the size alone.
bool on_screen(const UiaClient& client, const UiaElement& e, std::optional<WindowHandle> window, Rect* out) {
    auto rect = visible_rect(client, e, window);
    if (std::holds_alternative<Failure>(rect)) return false;
    const Rect r = std::get<Rect>(rect);
    if (out) *out = r;
    bool offscreen = false;
    if (pd::failed(client.automation.is_offscreen(e, offscreen))) offscreen = false;
    return r.width > 0 && r.height > 0 && !offscreen;
}

// The accessibility state of the LegacyIAccessible pattern; 0 when the
// pattern is missing or its state cannot be read.
uint32_t legacy_state(const UiaClient& client, const UiaElement& element) {
    bool has = false;
    if (pd::failed(client.automation.has_pattern(element, pd::UIA_LegacyIAccessiblePatternId, has)) || !has) return 0;
    uint32_t state = 0;
    if (pd::failed(client.automation.legacy_state(element, state))) return 0;
    return state;
}

}  // namespace

bool is_item_selected(const UiaClient& client, const UiaElement& element) {
    bool selected = false;
    const pd::HRESULT hr = client.automation.is_selected(element, selected);
    // Without the SelectionItem pattern the accessibility state tells.
    if (hr == pd::E_NOINTERFACE) return (legacy_state(client, element) & kStateSystemSelected) != 0;
    // Failures other than the missing pattern count as not selected.
    return !pd::failed(hr) && selected;
}

// Asks three sources in turn: the Selection pattern, the accessibility state, and the window
// style. A "no" or a failure from one only moves on to the next, so a control whose pattern denies
// multiple selection can still be recognised by its state or style.
bool takes_several(const UiaClient& client, const UiaElement& list) {
    const auto& a = client.automation;
    bool selection = false, multiple = false;
    if (!pd::failed(a.has_pattern(list, pd::UIA_SelectionPatternId, selection)) && selection &&
        !pd::failed(a.can_select_multiple(list, multiple)) && multiple)
        return true;
    if (legacy_state(client, list) & (kStateSystemMultiselectable | kStateSystemExtselectable)) return true;
    // The low style bits mean different things for different window classes, so they are looked at
    // only when the class name contains "listbox" and the element has a window of its own.
    std::string class_name;
    if (pd::failed(a.class_name(list, class_name)) || ascii_lower(class_name).find("listbox") == std::string::npos)
        return false;
    WindowHandle native = 0;
    if (pd::failed(a.native_window(list, native)) || native == 0) return false;
    return (a.window_style(native) & (kLbsMultipleSel | kLbsExtendedSel)) != 0;
}

Acted missing_refusal(const std::string& option, const std::vector<std::string>& items) {
    // The min keeps the end iterator inside the vector: 3 items give all 3, 50 items give the
    // first 20.
    std::vector<std::string> first(items.begin(), items.begin() + long(std::min<size_t>(items.size(), 20)));
    return Acted{"none", Refusal::Missing{option, std::move(first)}, std::nullopt, {}};
}

Acted covered_refusal(const UiaClient& client, const UiaElement& element, const std::string& by) {
    // A name that cannot be read is left empty; the refusal is still given.
    std::string name;
    if (pd::failed(client.automation.name(element, name))) name.clear();
    return Acted{"none", Refusal::Covered{name, by}, std::nullopt, {}};
}

// Returns the items in the order the tree search finds them. position_of and the scrolling
// arithmetic count on that order, so the vector must not be sorted or filtered between reading and
// clicking.
std::vector<ListItem> list_items(const UiaClient& client, const UiaElement& control) {
    const auto& a = client.automation;
    if (type_of(client, control) == 50003) {
        pd::UiaCondition lists;
        lists.control_type = 50008;
        std::vector<UiaElement> inner;
        // For a combobox the first list inside it is preferred, and its own descendants are
        // searched only when that list is missing or has no items. The recursion goes one level
        // deep, because the inner element has the other control type and skips this branch.
        if (!pd::failed(a.find_all(control, pd::TreeScope_Descendants, lists, inner)) && !inner.empty()) {
            auto items = list_items(client, inner.front());
            if (!items.empty()) return items;
        }
    }
    pd::UiaCondition condition;
    condition.any_control_type = {50007, 50029};
    std::vector<UiaElement> found;
    if (pd::failed(a.find_all(control, pd::TreeScope_Descendants, condition, found))) return {};
    // Bounds the per-item queries below, each of which asks the element for its role, name and
    // perhaps text. An item past the cut can still be reached by the name lookup in find_option.
    if (found.size() > 5000) found.resize(5000);
    std::vector<ListItem> items;
    for (const auto& e : found) {
        const ElementInfo info = element_role_name(client, e, {});
        std::string text = info.element.name;
        // Items without a name of their own are known by the text collected from the element, so
        // they can still be matched and listed.
        if (text.empty()) text = collect_element_text(client, e, 0).value_or("");
        items.push_back({std::move(text), e, info.element.enabled});
    }
    return items;
}

// Runs from the strictest match to the loosest, each pass over the whole list before the next
// begins. With the items "Open" and "open", the option "open" picks the second, though the first
// would match without regard to case. Among equal texts the first item wins.
std::optional<FoundOption> find_option(const UiaClient& client, const UiaElement& control,
                                       const std::vector<ListItem>& items, const std::string& option) {
    const std::string w = collapse_ui_text_whitespace(option);
    for (const auto& item : items)
        if (collapse_ui_text_whitespace(item.text) == w) return FoundOption{item.element, item.enabled};
    const std::string lw = unicode::to_lower(w);
    for (const auto& item : items)
        if (norm(item.text) == lw) return FoundOption{item.element, item.enabled};
    // The item container reaches items the list has not created yet, by
    // their exact name; a virtualised one is realised.
    std::optional<UiaElement> item;
    // The lookup gets the option as the caller wrote it, without collapsed whitespace. A failure
    // and no hit both mean that the option is not there.
    if (pd::failed(client.automation.find_item_by_name(control, option, item)) || !item) return std::nullopt;
    bool virtualized = false;
    if (!pd::failed(client.automation.has_pattern(*item, pd::UIA_VirtualizedItemPatternId, virtualized)) && virtualized)
        client.automation.realize(*item);
    return FoundOption{*item, true};
}

bool any_item_on_screen(const UiaClient& client, const std::vector<ListItem>& items) {
    return std::any_of(items.begin(), items.end(),
                       [&](const ListItem& i) { return on_screen(client, i.element, std::nullopt, nullptr); });
}

// Reads the selected items for the roles named below; when that gives nothing, the control's value
// stands in, as with a combobox whose items are not available while it is closed. An empty vector
// means neither source told anything.
std::vector<std::string> selected_texts(const UiaClient& client, const UiaElement& control) {
    std::vector<std::string> texts;
    const auto* c = client.automation.desktop().control(control.ref);
    const bool selection_pattern = c && (c->role == "list" || c->role == "combobox" || c->role == "tree" ||
                                         c->role == "datagrid" || c->role == "tab");
    if (selection_pattern) {
        for (const auto& item : list_items(client, control)) {
            bool selected = false;
            if (pd::failed(client.automation.is_selected(item.element, selected)) || !selected) continue;
            std::string name;
            if (!pd::failed(client.automation.name(item.element, name))) name = std::string(trim_unicode_space(name));
            // Falls back from name to collected text as list_items does, so a selected item reads
            // the same here as in the list it was matched against.
            if (name.empty()) name = collect_element_text(client, item.element, 0).value_or("");
            texts.push_back(std::move(name));
        }
    }
    if (texts.empty()) {
        std::string value;
        bool read_only = false;
        if (!pd::failed(client.automation.value(control, value, read_only)) && !value.empty()) texts.push_back(value);
    }
    return texts;
}

// Tests the condition first, so it runs at least once, then again after each 50 ms pause until a
// test fails with a second or more gone. A slow condition can stretch the total beyond that
// second.
bool wait_until(const std::function<bool()>& condition) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The toggle state goes first, and the selection is asked only when the element has no toggle at
// all. No word means that the element has neither, or a toggle that could not be read.
std::optional<std::string> state_word(const UiaClient& client, const UiaElement& element) {
    pd::ToggleState t;
    const pd::HRESULT hr = client.automation.toggle_state(element, t);
    if (!pd::failed(hr)) return t == pd::ToggleState::On ? "true" : t == pd::ToggleState::Indeterminate ? "mixed" : "false";
    if (hr != pd::E_NOINTERFACE) return std::nullopt;  // a toggle whose state cannot be read
    bool selected = false;
    const pd::HRESULT shr = client.automation.is_selected(element, selected);
    if (shr == pd::E_NOINTERFACE) return std::nullopt;
    // A selection item that cannot tell counts as not selected.
    return !pd::failed(shr) && selected ? "true" : "false";
}

// A change is a different word, a word where there was none, or no word where there was one. From
// "false" to "true" counts, from none to none does not and runs into the timeout.
bool wait_state_change(const UiaClient& client, const UiaElement& element, const std::optional<std::string>& previous) {
    return wait_until([&] {
        auto word = state_word(client, element);
        if (word) return !previous || *word != *previous;
        return previous.has_value();
    });
}

// Returns the item's visible rectangle once it has an area and is not offscreen. Without a
// position, an item that lacks the ScrollItem pattern is not scrolled, only waited for.
Answer<Rect> scroll_item_into_view(const UiaClient& client, const UiaElement& container, const UiaElement& item,
                                   std::optional<size_t> position, size_t count, std::optional<WindowHandle> window) {
    const auto& a = client.automation;
    auto first = visible_rect(client, item, window);
    if (auto* f = std::get_if<Failure>(&first)) return *f;
    Rect r = std::get<Rect>(first);
    bool offscreen = false;
    if (pd::failed(a.is_offscreen(item, offscreen))) offscreen = false;
    if (r.width > 0 && r.height > 0 && !offscreen) return r;
    // Bring it into view; failures are for the wait below to find.
    if (bool item_scrolls = false; !pd::failed(a.has_pattern(item, pd::UIA_ScrollItemPatternId, item_scrolls)) &&
                                   item_scrolls) {
        a.scroll_into_view(item);
    } else if (pd::ScrollState scroll; position && !pd::failed(a.scroll_state(container, scroll))) {
        const double view = scroll.vertical_view;
        // The view size is a percentage of the content, so this estimates how many whole items
        // fit. With 40 items and a view of 25 percent it is 10, which leaves 30 steps of
        // scrolling; the item at position 15 then needs 15 / 30 = 50 percent.
        const double shown = std::floor(view * double(count) / 100);
        // When all items fit there is nothing to scroll, and the divisor below would be 0.
        if (double(count) > shown) {
            // Positions in the last screenful come out above 100 and are clamped: of those 40
            // items, position 35 gives about 117 and becomes 100.
            const double percent = std::clamp(double(*position) / (double(count) - shown) * 100, 0.0, 100.0);
            a.set_scroll_percent(container, pd::UIA_ScrollPatternNoScroll, percent);
        }
    }
    auto again = visible_rect(client, item, window);
    if (auto* f = std::get_if<Failure>(&again)) return *f;
    Rect last = std::get<Rect>(again);
    // Each poll writes the rectangle it has just read into last, so the one returned belongs to
    // the poll that found the item on screen, not to a moment when the list was still moving.
    if (wait_until([&] { return on_screen(client, item, window, &last); })) return last;
    std::string name;
    client.automation.name(item, name);
    return Failure::fail("the item " + quote_text(name) + " could not be scrolled into view");
}

namespace {

// Finds nothing for an element that only the name lookup reached; scroll_item_into_view then has
// no position to compute a percentage from.
std::optional<size_t> position_of(const std::vector<ListItem>& items, const UiaElement& element) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].element == element) return i;
    return std::nullopt;
}

// An option that is not there: the refusal names the first 20 items.
Acted option_missing(const std::string& option, const std::vector<ListItem>& items) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < items.size() && i < 20; ++i) texts.push_back(items[i].text);
    return missing_refusal(option, texts);
}

// The items a list's clicks go to: in a list that takes several, each item
// whose selection is not what the options want; else the one target.
std::vector<UiaElement> list_clicks(const UiaClient& client, const std::vector<ListItem>& items,
                                    const std::vector<UiaElement>& targets, bool multiple) {
    // The caller has made sure that exactly one option, and so one target, exists in this case;
    // front() needs that.
    if (!multiple) return {targets.front()};
    std::vector<UiaElement> clicks;
    // A Control click toggles an item, so only the items in the wrong state are clicked. With A
    // and B selected and B and C wanted, A and C are clicked and B is left alone.
    for (const auto& item : items) {
        const bool wanted = std::find(targets.begin(), targets.end(), item.element) != targets.end();
        if (wanted != is_item_selected(client, item.element)) clicks.push_back(item.element);
    }
    // Targets that only the name lookup found are not among the items, so the loop above has not
    // seen them.
    for (const auto& t : targets)
        if (std::none_of(items.begin(), items.end(), [&](const ListItem& i) { return i.element == t; }) &&
            !is_item_selected(client, t))
            clicks.push_back(t);
    return clicks;
}

// Waits until the list shows the options selected: all of them (and only
// they) in a list that takes several, one of them else.
void wait_options_selected(const UiaClient& client, const UiaElement& control, const std::vector<std::string>& options,
                           bool multiple) {
    // The result of the wait is dropped on purpose of the flow here: the caller reads the
    // selection again and reports what it finds, also after a timeout.
    wait_until([&] {
        std::vector<std::string> now;
        for (const auto& t : selected_texts(client, control)) now.push_back(norm(t));
        if (multiple) {
            // Comparing the counts catches extra selections: with A and B wanted and A, B and C
            // selected, each option is found, but the list is not yet right.
            if (now.size() != options.size()) return false;
            return std::all_of(options.begin(), options.end(), [&](const std::string& o) {
                return std::find(now.begin(), now.end(), norm(o)) != now.end();
            });
        }
        return std::any_of(options.begin(), options.end(), [&](const std::string& o) {
            return std::find(now.begin(), now.end(), norm(o)) != now.end();
        });
    });
}

// With no options at all, a list that takes several has each selected item clicked off, while any
// other list is refused.
Answer<Acted> select_list_items(UiaClient& client, WorkerState& state, const UiaElement& control, WindowHandle window,
                             const std::vector<std::string>& options) {
    auto& desktop = state.desktop();
    const bool multiple = takes_several(client, control);
    if (!multiple && options.size() != 1) return Acted{"none", Refusal::Single{false}, std::nullopt, {}};
    const auto items = list_items(client, control);
    // Every option is resolved before the first click, so a missing or disabled one is refused
    // with the selection still untouched.
    std::vector<UiaElement> targets;
    for (const auto& option : options) {
        auto found = find_option(client, control, items, option);
        if (!found) return option_missing(option, items);
        if (!found->enabled) return Acted{"none", Refusal::OptionDisabled{option}, std::nullopt, {}};
        targets.push_back(found->element);
    }
    for (const auto& e : list_clicks(client, items, targets, multiple)) {
        // The rectangle is read anew for each item, because scrolling to an earlier one may have
        // moved the rest.
        auto rect = scroll_item_into_view(client, control, e, position_of(items, e), items.size(), window);
        if (auto* f = std::get_if<Failure>(&rect)) return *f;
        auto raised = bring_to_foreground(state, window);
        if (auto* f = std::get_if<Failure>(&raised)) return *f;
        const Point p = centre(std::get<Rect>(rect));
        // Checked after the window was raised, since raising changes what lies on top of the
        // point.
        if (auto by = covering_description(client, e, window, p.x, p.y)) return covered_refusal(client, e, *by);
        const InputResult clicked = multiple ? click_with_modifier(desktop, "Control", p.x, p.y)
                                             : click_at_point(desktop, p.x, p.y, 1, MouseButton::Left);
        if (clicked) return Failure::error(*clicked);
    }
    wait_options_selected(client, control, options, multiple);
    return Acted{"click", std::nullopt, std::nullopt, selected_texts(client, control)};
}

// A combobox's drop-down, opened for the selection when it was closed and
// closed again afterwards.
class DropDown {
public:
    // Only a reference to the control is kept, so the control must outlive this object. An expand
    // state that exists but cannot be read counts as collapsed; without the pattern, an item on
    // screen is the sign of an open drop-down.
    DropDown(UiaClient& client, WorkerState& state, const UiaElement& control, WindowHandle window)
        : client_(client), state_(state), control_(control), window_(window) {
        pd::ExpandCollapseState ec;
        const pd::HRESULT ehr = client.automation.expand_state(control, ec);
        has_expand_ = ehr != pd::E_NOINTERFACE;
        needs_open_ = has_expand_ ? (pd::failed(ehr) || ec == pd::ExpandCollapseState::Collapsed)
                                  : !any_item_on_screen(client, list_items(client, control));
    }

    // The first way that works: Expand, the drop-down button's Invoke, a
    // click on the control.
    std::optional<Failure> open() {
        if (!needs_open_) return std::nullopt;
        auto& a = client_.automation;
        bool opened = has_expand_ && !pd::failed(a.expand(control_));
        if (!opened) {
            pd::UiaCondition buttons;
            buttons.control_type = 50000;
            std::vector<UiaElement> children;
            bool invokes = false;
            // The conditions short-circuit: front() is reached only when a child was found, and
            // Invoke only when the child offers it. Only the first button is tried before falling
            // back to the click.
            opened = !pd::failed(a.find_all(control_, pd::TreeScope_Children, buttons, children)) && !children.empty() &&
                     !pd::failed(a.has_invoke(children.front(), invokes)) && invokes &&
                     !pd::failed(a.invoke(children.front()));
        }
        if (!opened) {
            auto rect = visible_rect(client_, control_, window_);
            if (auto* f = std::get_if<Failure>(&rect)) return *f;
            auto raised = bring_to_foreground(state_, window_);
            if (auto* f = std::get_if<Failure>(&raised)) return *f;
            const Point p = centre(std::get<Rect>(rect));
            if (auto failed = click_at_point(state_.desktop(), p.x, p.y, 1, MouseButton::Left))
                return Failure::error(*failed);
        }
        // Running out of time is not a failure here; the caller goes on with whatever items it can
        // read.
        wait_until([&] { return any_item_on_screen(client_, list_items(client_, control_)); });
        return std::nullopt;
    }

    // Closes what open() opened: Collapse, or Escape while items show.
    std::optional<Failure> close() {
        if (!needs_open_) return std::nullopt;
        if (has_expand_) {
            pd::ExpandCollapseState now;
            // The state is asked again because choosing an item may already have closed the
            // drop-down.
            if (!pd::failed(client_.automation.expand_state(control_, now)) && now != pd::ExpandCollapseState::Collapsed)
                client_.automation.collapse(control_);
            return std::nullopt;
        }
        // Escape goes to whatever has the focus, so the window is raised first, and the key is not
        // sent when no item shows, where it could act on the window itself.
        if (any_item_on_screen(client_, list_items(client_, control_))) {
            auto raised = bring_to_foreground(state_, window_);
            if (auto* f = std::get_if<Failure>(&raised)) return *f;
            if (auto failed = press_keys(state_.desktop(), "Escape")) return Failure::error(*failed);
        }
        return std::nullopt;
    }

private:
    UiaClient& client_;
    WorkerState& state_;
    const UiaElement& control_;
    WindowHandle window_;
    bool has_expand_ = false;
    // Decided once in the constructor and not changed by open(), so close() leaves alone a
    // drop-down that was already open.
    bool needs_open_ = false;
};

// The list that scrolls: the first list inside the combobox, else the
// combobox itself.
UiaElement scrolled_list(const UiaClient& client, const UiaElement& control) {
    // Picks the same first inner list that list_items tries first, so positions counted there
    // normally fit the element scrolled here.
    pd::UiaCondition lists;
    lists.control_type = 50008;
    std::vector<UiaElement> inner;
    if (!pd::failed(client.automation.find_all(control, pd::TreeScope_Descendants, lists, inner)) && !inner.empty())
        return inner.front();
    return control;
}

Answer<Acted> select_combobox_item(UiaClient& client, WorkerState& state, const UiaElement& control, WindowHandle window,
                                 const std::vector<std::string>& options) {
    if (options.size() != 1) return Acted{"none", Refusal::Single{true}, std::nullopt, {}};
    const std::string& wanted = options.front();
    DropDown drop_down(client, state, control, window);
    if (auto f = drop_down.open()) return *f;
    // Read after opening, since a closed combobox may not have created its items yet.
    const auto items = list_items(client, control);
    auto found = find_option(client, control, items, wanted);
    if (!found || !found->enabled) {
        // Refusals made after opening close the drop-down first; if closing fails, that failure is
        // returned in place of the refusal.
        if (auto f = drop_down.close()) return *f;
        if (!found) return option_missing(wanted, items);
        return Acted{"none", Refusal::OptionDisabled{wanted}, std::nullopt, {}};
    }
    auto rect = scroll_item_into_view(client, scrolled_list(client, control), found->element,
                                      position_of(items, found->element), items.size(), std::nullopt);
    if (auto* f = std::get_if<Failure>(&rect)) {
        if (auto cf = drop_down.close()) return *cf;
        return *f;
    }
    auto raised = bring_to_foreground(state, window);
    if (auto* f = std::get_if<Failure>(&raised)) return *f;
    const Point p = centre(std::get<Rect>(rect));
    if (auto by = covering_description(client, found->element, window, p.x, p.y)) {
        if (auto cf = drop_down.close()) return *cf;
        return covered_refusal(client, found->element, *by);
    }
    if (auto failed = click_at_point(state.desktop(), p.x, p.y, 1, MouseButton::Left)) return Failure::error(*failed);
    // Compares in the normalised form, because find_option may have matched the item without
    // regard to case or spacing. A timeout still leads to an answer, which shows the selection as
    // it then is.
    wait_until([&] {
        for (const auto& t : selected_texts(client, control))
            if (norm(t) == norm(wanted)) return true;
        return false;
    });
    if (auto f = drop_down.close()) return *f;
    return Acted{"click", std::nullopt, std::nullopt, selected_texts(client, control)};
}

}  // namespace

Answer<Acted> select_options(UiaClient& client, WorkerState& state, uint32_t id, const std::vector<std::string>& options) {
    auto entry = element_by_id(client, id, "selected");
    if (auto* f = std::get_if<Failure>(&entry)) return *f;
    // The bindings are a copy that lives until the return, which keeps the control reference held
    // by DropDown valid throughout.
    const auto [control, window] = std::get<std::pair<UiaElement, WindowHandle>>(entry);
    int type = 0;
    if (auto hr = client.automation.control_type(control, type); pd::failed(hr)) return com_failure(hr);
    const auto role_word = pd::role_of_control_type(type);
    const std::string role = role_word ? std::string(*role_word) : "unknown";
    if (role == "list") return select_list_items(client, state, control, window, options);
    if (role == "combobox") return select_combobox_item(client, state, control, window, options);
    std::string class_name;
    client.automation.class_name(control, class_name);
    return Acted{"none", Refusal::Kind{role, class_name}, std::nullopt, {}};
}

// True means that the element was invoked or clicked, false that nothing matched or that the match
// has no visible area. Whether the window reacted is not checked.
Answer<bool> dismiss_click(UiaClient& client, const WindowFacts& window, const Query& query) {
    auto found = first_match(client, {window}, query, 0);
    if (auto* f = std::get_if<Failure>(&found)) return *f;
    auto& match = std::get<std::optional<Candidate>>(found);
    if (!match) return false;
    // Invoke needs neither the pointer nor the window in front, so it goes first; only when it
    // fails is the window raised and the element's centre clicked.
    if (!pd::failed(client.automation.invoke(match->element))) return true;
    auto rect = visible_rect(client, match->element, window.window);
    if (auto* f = std::get_if<Failure>(&rect)) return *f;
    const Rect r = std::get<Rect>(rect);
    if (r.width <= 0 || r.height <= 0) return false;
    auto& desktop = client.automation.desktop();
    desktop.raise(window.window);
    if (auto failed = click_at_point(desktop, r.x + r.width / 2, r.y + r.height / 2, 1, MouseButton::Left))
        return Failure::error(*failed);
    return true;
}

}  // namespace mendrel::desktop
