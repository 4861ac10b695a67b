#pragma once
// The UI Automation element actions of the worker: finding and registering
// elements, their points and readiness, clicks, fills, checks, wheel turns
// and the snapshot of the app's windows.

#include <optional>
#include <string>
#include <vector>

#include "desktop/acted.hpp"
#include "desktop/query.hpp"
#include "desktop/worker/options.hpp"

namespace mendrel::desktop {

Answer<std::optional<Element>> find_ui_element(UiaClient& client, const std::vector<WindowFacts>& windows,
                                               const Query& query);
Element register_ocr_element(UiaClient& client, const std::string& text, const Rect& rect, const WindowFacts& window);
Answer<Point> element_point(const UiaClient& client, uint32_t id);
Answer<Readiness> element_readiness(const UiaClient& client, uint32_t id, const Need& need, WorkerState& state);
Answer<std::string> click_ui_element(UiaClient& client, uint32_t id, uint32_t count, MouseButton button,
                                     WorkerState& state);
Answer<std::string> fill_element(UiaClient& client, uint32_t id, const std::string& text, WorkerState& state);
Answer<Acted> check_element(UiaClient& client, uint32_t id, bool checked, bool click, WorkerState& state);
Answer<Acted> scroll_element(UiaClient& client, bool has_element, uint32_t id, double x, double y, WorkerState& state);
Answer<Node> snapshot_windows(const UiaClient& client, const std::vector<WindowFacts>& windows, const std::string& app);

}  // namespace mendrel::desktop
