#pragma once
// The UI Automation element actions of the worker: finding and registering
// elements, what is known of an element, their points and readiness,
// clicks, fills, checks, scrolls and the snapshot of the app's windows.

#include <optional>
#include <string>
#include <vector>

#include "desktop/acted.hpp"
#include "desktop/query.hpp"
#include "desktop/apps/options.hpp"

namespace mendrel::desktop {

// What the worker reads of one element.
struct ElementFacts {
    std::string role;  // "unknown" outside the role table
    std::string name;  // trimmed
    std::string automation_id;
    std::string class_name;
    std::optional<std::string> value;  // none for passwords and empty values; 500 characters at most
    Rect rect;
    bool visible = false;
    bool enabled = true;
    bool focused = false;
    std::optional<std::string> checked;  // "false", "true" or "mixed"
    std::optional<bool> selected;
    std::optional<bool> expanded;
};
ElementFacts element_facts(const UiaClient& client, const UiaElement& element);

Answer<std::optional<Element>> find_ui_element(UiaClient& client, const std::vector<WindowFacts>& windows,
                                               const Query& query);
Element register_ocr_element(UiaClient& client, const std::string& text, const Rect& rect, const WindowFacts& window);
Answer<Rect> element_visible_rect(const UiaClient& client, uint32_t id);
Answer<Point> element_point(const UiaClient& client, uint32_t id);
bool prefers_patterns(const UiaClient& client, const UiaElement& element, uint32_t id);
Answer<Readiness> element_readiness(const UiaClient& client, uint32_t id, const Need& need, WorkerState& state);
Answer<std::string> click_ui_element(UiaClient& client, uint32_t id, uint32_t count, MouseButton button,
                                     WorkerState& state);
Answer<std::string> fill_element(UiaClient& client, uint32_t id, const std::string& text, WorkerState& state);
Answer<Acted> check_element(UiaClient& client, uint32_t id, bool checked, bool click, WorkerState& state);
// The element or nearest ancestor (40 at most) whose Scroll pattern scrolls
// the axes asked for (either one when both amounts are 0).
std::optional<UiaElement> find_scroll_pattern(const platform::desktop::Automation& automation,
                                              const UiaElement& element, double x, double y);
Answer<Acted> scroll_element(UiaClient& client, bool has_element, uint32_t id, double x, double y, WorkerState& state);
// The tree of the given windows below a root named after the app.
Answer<Node> snapshot_windows(const UiaClient& client, const std::vector<WindowFacts>& windows, const std::string& app);

}  // namespace mendrel::desktop
