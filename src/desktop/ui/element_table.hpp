#pragma once
// The worker's element table (the ids that `find` hands out), the visible
// rectangle of an element, what covers it, and the texts of elements.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "desktop/protocol.hpp"
#include "desktop/ui/worker_state.hpp"
#include "desktop/worker_records.hpp"

namespace mendrel::desktop {

template <class T>
using Answer = std::variant<T, Failure>;

// The COM failure text of an HRESULT as an answer: "the element is no
// longer there" (fail) for UIA_E_ELEMENTNOTAVAILABLE, else an error.
Failure com_failure(platform::desktop::HRESULT hr);

// Init: the automation object over the desktop, or its COM error text.
std::variant<UiaClient, std::string> init_ui_automation(platform::desktop::Desktop& desktop);

// Adds an entry under the next id (emptying a table of more than 4095
// entries first). Ids run from 1 to 2147483647 and wrap, never entering
// the range of SAP ids.
uint32_t add_element_entry(UiaClient& client, ElementEntry entry);
void clear_element_table(UiaClient& client);

// The control of an id, with its window; OCR text refused with `verb`.
Answer<std::pair<UiaElement, WindowHandle>> element_by_id(const UiaClient& client, uint32_t id, std::string_view verb);

Answer<Rect> visible_rect(const UiaClient& client, const UiaElement& element, std::optional<WindowHandle> window);
std::optional<WindowHandle> covering_window(const UiaClient& client, uint32_t id);
std::optional<std::string> covering_description(const UiaClient& client, const UiaElement& element,
                                                WindowHandle window, int32_t x, int32_t y);
std::string describe_uia_element(const UiaClient& client, const UiaElement& element);
bool is_within(const UiaClient& client, const UiaElement& element, const UiaElement& ancestor);
std::string element_text(const UiaClient& client, const UiaElement& element);
std::optional<WindowHandle> element_root_window(const UiaClient& client, const UiaElement& element);
// The first non-blank name among the descendants, depth first, four levels.
std::optional<std::string> collect_element_text(const UiaClient& client, const UiaElement& element, int depth);
// Whether the element is among the first 2000 of the container's subtree.
bool subtree_contains(const UiaClient& client, const UiaElement& container, const UiaElement& element);

// Part of the element table's services for requests.
Answer<Rect> element_rect(const UiaClient& client, uint32_t id);
Answer<Rect> element_bounds(const UiaClient& client, uint32_t id);
Answer<WindowHandle> element_window(const UiaClient& client, uint32_t id);

}  // namespace mendrel::desktop
