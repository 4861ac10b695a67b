#pragma once
// Selecting options in lists and comboboxes, the items they hold, bringing
// an item into view, check states and the click of a dismiss rule.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/acted.hpp"
#include "desktop/ui/query_eval.hpp"

namespace mendrel::desktop {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

// Accessibility state bits and list box styles the selection reads.
inline constexpr uint32_t kStateSystemSelected = 0x2;
inline constexpr uint32_t kStateSystemMultiselectable = 0x01000000;
inline constexpr uint32_t kStateSystemExtselectable = 0x02000000;
inline constexpr uint32_t kLbsMultipleSel = 0x0008;
inline constexpr uint32_t kLbsExtendedSel = 0x0800;

// SelectionItem's IsSelected (false when unreadable); without the pattern,
// the selected bit of `legacy_state`.
bool is_item_selected(const UiaClient& client, const UiaElement& element);
// Whether a list takes several selections: CanSelectMultiple of its
// Selection pattern, its accessibility state, or the style of a native
// list box.
bool takes_several(const UiaClient& client, const UiaElement& list);
Acted missing_refusal(const std::string& option, const std::vector<std::string>& items);
Acted covered_refusal(const UiaClient& client, const UiaElement& element, const std::string& by);

struct ListItem {
    std::string text;
    UiaElement element;
    bool enabled = true;
};

struct FoundOption {
    UiaElement element;
    bool enabled = true;
};

std::vector<ListItem> list_items(const UiaClient& client, const UiaElement& control);
std::optional<FoundOption> find_option(const UiaClient& client, const UiaElement& control,
                                       const std::vector<ListItem>& items, const std::string& option);
bool any_item_on_screen(const UiaClient& client, const std::vector<ListItem>& items);
std::vector<std::string> selected_texts(const UiaClient& client, const UiaElement& control);

// Tests the condition every 50 ms for at most one second.
bool wait_until(const std::function<bool()>& condition);

// The check state word of a control: "true", "false", "mixed"; none when
// it has no such state or its toggle state cannot be read (a selection
// item that cannot tell is "false").
std::optional<std::string> state_word(const UiaClient& client, const UiaElement& element);
bool wait_state_change(const UiaClient& client, const UiaElement& element, const std::optional<std::string>& previous);

Answer<Rect> scroll_item_into_view(const UiaClient& client, const UiaElement& container, const UiaElement& item,
                                   std::optional<size_t> position, size_t count, std::optional<WindowHandle> window);
Answer<Acted> select_options(UiaClient& client, WorkerState& state, uint32_t id, const std::vector<std::string>& options);
Answer<bool> dismiss_click(UiaClient& client, const WindowFacts& window, const Query& query);

}  // namespace mendrel::desktop
