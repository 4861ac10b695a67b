#pragma once
// UI Automation over the desktop (desktop.hpp), shaped like the COM client
// the worker would use: calls answer an HRESULT and fill out-parameters;
// elements are windows or controls of the desktop's programs; conditions
// are property conditions joined by AND; searches take a tree scope; the
// patterns are those the worker reads and acts through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/simulated_desktop/desktop.hpp"

namespace mendrel::platform::desktop {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = int32_t(0x80004005);
inline constexpr HRESULT E_INVALIDARG = int32_t(0x80070057);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = int32_t(0x80040154);
inline constexpr HRESULT UIA_E_ELEMENTNOTAVAILABLE = int32_t(0x80040201);
inline constexpr HRESULT UIA_E_ELEMENTNOTENABLED = int32_t(0x80040200);
inline constexpr HRESULT UIA_E_NOTSUPPORTED = int32_t(0x80040204);
inline constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002);

inline bool failed(HRESULT hr) { return hr < 0; }

// "{message} (0x{8 upper hex digits})", or the parenthesised code alone.
std::string hresult_text(HRESULT hr);

enum TreeScope { TreeScope_Element = 1, TreeScope_Children = 2, TreeScope_Descendants = 4, TreeScope_Subtree = 7 };

inline constexpr int UIA_WindowControlTypeId = 50032;

struct UiaElement {
    ControlRef ref;  // an empty path is the window itself
    bool operator==(const UiaElement&) const = default;
};

// Property conditions joined by AND (the control view holds every element).
struct UiaCondition {
    std::optional<int> control_type;
    std::optional<std::string> automation_id;
    std::optional<std::string> class_name;
    std::vector<int> any_control_type;  // an OR of control types when not empty
};

// Pattern ids.
enum PatternId {
    UIA_InvokePatternId = 10000,
    UIA_SelectionPatternId = 10001,
    UIA_ValuePatternId = 10002,
    UIA_ScrollPatternId = 10004,
    UIA_ExpandCollapsePatternId = 10005,
    UIA_GridPatternId = 10006,
    UIA_SelectionItemPatternId = 10010,
    UIA_TablePatternId = 10012,
    UIA_TextPatternId = 10014,
    UIA_TogglePatternId = 10015,
    UIA_ScrollItemPatternId = 10017,
    UIA_LegacyIAccessiblePatternId = 10018,
    UIA_ItemContainerPatternId = 10019,
    UIA_VirtualizedItemPatternId = 10020,
};
// SetScrollPercent's "leave this axis".
inline constexpr double UIA_ScrollPatternNoScroll = -1;

// What the Scroll pattern reports.
struct ScrollState {
    double horizontal_percent = -1;
    double vertical_percent = -1;
    double horizontal_view = 100;
    double vertical_view = 100;
    bool horizontally = false;
    bool vertically = false;
};

enum class ToggleState { Off = 0, On = 1, Indeterminate = 2 };
enum class ExpandCollapseState { Collapsed = 0, Expanded = 1, PartiallyExpanded = 2, LeafNode = 3 };

// The role names and the UI Automation control type each one stands for
// (50000 to 50040), in the order messages list them. Simulated controls name
// their role by these words.
struct RoleEntry {
    std::string_view role;
    int control_type;
};
const std::vector<RoleEntry>& role_table();
// The control type of a role word; custom (50025) for a word not in the table.
int control_type_of_role(std::string_view role);
// The role word of a control type; none outside the table.
std::optional<std::string_view> role_of_control_type(int control_type);

class Automation {
public:
    explicit Automation(Desktop& desktop) : desktop_(desktop) {}

    // CoCreateInstance of the automation object: fails when the desktop
    // says automation is unavailable.
    static HRESULT create(Desktop& desktop, std::optional<Automation>& out);

    Desktop& desktop() const { return desktop_; }

    HRESULT element_from_handle(WindowHandle window, UiaElement& out) const;
    HRESULT element_from_point(int32_t x, int32_t y, UiaElement& out) const;
    HRESULT find_all(const UiaElement& root, TreeScope scope, const UiaCondition& condition,
                     std::vector<UiaElement>& out) const;
    // Control view parent; S_OK with none above a window.
    HRESULT parent(const UiaElement& e, std::optional<UiaElement>& out) const;
    HRESULT children(const UiaElement& e, std::vector<UiaElement>& out) const;
    bool compare(const UiaElement& a, const UiaElement& b) const { return a == b; }

    // Current properties.
    HRESULT bounding_rect(const UiaElement& e, SimRect& out) const;
    HRESULT control_type(const UiaElement& e, int& out) const;
    HRESULT name(const UiaElement& e, std::string& out) const;
    HRESULT automation_id(const UiaElement& e, std::string& out) const;
    HRESULT class_name(const UiaElement& e, std::string& out) const;
    HRESULT is_offscreen(const UiaElement& e, bool& out) const;
    HRESULT is_enabled(const UiaElement& e, bool& out) const;
    HRESULT has_keyboard_focus(const UiaElement& e, bool& out) const;
    HRESULT is_password(const UiaElement& e, bool& out) const;
    HRESULT is_keyboard_focusable(const UiaElement& e, bool& out) const;
    HRESULT native_window(const UiaElement& e, WindowHandle& out) const;
    // GetWindowLongW(GWL_STYLE) of the native window `native_window` gave.
    uint32_t window_style(WindowHandle native) const;

    // Patterns: E_NOINTERFACE when the element lacks one.
    HRESULT value(const UiaElement& e, std::string& out, bool& read_only) const;
    HRESULT set_value(const UiaElement& e, const std::string& text);
    HRESULT toggle_state(const UiaElement& e, ToggleState& out) const;
    HRESULT toggle(const UiaElement& e);
    HRESULT is_selected(const UiaElement& e, bool& out) const;
    HRESULT select(const UiaElement& e);             // SelectionItem.Select
    HRESULT can_select_multiple(const UiaElement& container, bool& out) const;
    // Table and Grid patterns of data grids and tables: the column headers
    // are the grid's own header items; the rows its data and list items,
    // the columns as many as its headers; GetItem gives a row's child at
    // the column (E_INVALIDARG where the row has none).
    HRESULT column_headers(const UiaElement& grid, std::vector<UiaElement>& out) const;
    HRESULT grid_size(const UiaElement& grid, int32_t& rows, int32_t& columns) const;
    HRESULT grid_item(const UiaElement& grid, int32_t row, int32_t column, UiaElement& out) const;
    // ItemContainer.FindItemByProperty(name) from the start: S_OK with
    // nothing when no item has that name; VirtualizedItem.Realize.
    HRESULT find_item_by_name(const UiaElement& container, const std::string& name,
                              std::optional<UiaElement>& out) const;
    HRESULT realize(const UiaElement& e) const;
    // LegacyIAccessible.CurrentState.
    HRESULT legacy_state(const UiaElement& e, uint32_t& out) const;
    HRESULT expand_state(const UiaElement& e, ExpandCollapseState& out) const;
    HRESULT expand(const UiaElement& e);
    HRESULT collapse(const UiaElement& e);
    HRESULT invoke(const UiaElement& e);
    // Whether GetCurrentPatternAs gives the Invoke pattern.
    HRESULT has_invoke(const UiaElement& e, bool& out) const;
    HRESULT set_focus(const UiaElement& e);
    // Whether GetCurrentPattern gives the pattern of that id.
    HRESULT has_pattern(const UiaElement& e, int pattern_id, bool& out) const;
    // Scroll: the percentages and view sizes; SetScrollPercent (an axis of
    // UIA_ScrollPatternNoScroll is left alone; others must lie in 0..100).
    HRESULT scroll_state(const UiaElement& e, ScrollState& out) const;
    HRESULT set_scroll_percent(const UiaElement& e, double horizontal, double vertical) const;
    // ScrollItem.ScrollIntoView.
    HRESULT scroll_into_view(const UiaElement& e) const;
    // GetFocusedElement: E_FAIL when nothing has the focus.
    HRESULT focused_element(UiaElement& out) const;

    // The worker marks what it handed out, for the fault that makes a found
    // element vanish.
    void handed_out(const UiaElement& e);

private:
    const SimControl* control(const UiaElement& e, HRESULT& hr) const;
    SimControl* control(const UiaElement& e, HRESULT& hr);
    bool gone(const UiaElement& e) const;

    Desktop& desktop_;
    std::vector<UiaElement> handed_out_;
    mutable std::vector<UiaElement> control_windows_;  // index: the handle's low bits
};

}  // namespace mendrel::platform::desktop
