#pragma once
// SAP GUI Scripting as the worker drives it: the first session reached
// through the running object table, a late-bound dispatch layer that turns
// every failure into an absent value, element trees read within budgets,
// role words, the table of handed-out SAP element ids (top bit set), and on
// top of them the search, actions, grid reading, texts, snapshot and the
// element under the cursor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/acted.hpp"
#include "desktop/query.hpp"
#include "desktop/worker_records.hpp"
#include "desktop/worker/control_info.hpp"
#include "desktop/ui/element_table.hpp"
#include "desktop/ui/worker_state.hpp"
#include "platform/simulated_desktop/sim_sap.hpp"

namespace mendrel::desktop {

using platform::desktop::DispatchRef;
using platform::desktop::Variant;

inline constexpr uint32_t kSapIdBit = 0x80000000u;
inline bool is_sap_element_id(uint32_t id) { return (id & kSapIdBit) != 0; }

// One SAP GUI element as read; unreadable texts are empty, numbers 0, and
// `changeable` true.
struct SapNode {
    std::string id;
    std::string type;
    std::string subtype;
    std::string name;
    std::string text;
    std::vector<SapNode> children;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool changeable = true;

    bool has_area() const { return width >= 1 && height >= 1; }
    bool is_password() const;
};

// A registered element found again for an action.
struct SapElement {
    SapNode node;
    DispatchRef object;
    std::string window_title;
};

inline constexpr uint32_t kSapReadBudget = 2000;
inline constexpr uint32_t kSapMaxDepth = 32;
inline constexpr int32_t kSapMaxChildren = 500;
inline constexpr int32_t kSapMaxWindows = 16;
inline constexpr size_t kSapRegistryLimit = 4096;

// The image file names of SAP GUI programs.
bool is_sap_gui_program(std::string_view image_path);

// Session: the first session of the first running-object-table entry whose
// name holds "SAPGUI" and whose serving process is a SAP GUI program.
DispatchRef sap_first_session(platform::desktop::Desktop& desktop);

// Dispatch layer: none or false for every failure.
std::optional<platform::desktop::DISPID> sap_dispid(const DispatchRef& object, std::string_view name);
std::optional<Variant> sap_get(const DispatchRef& object, std::string_view name);
std::optional<std::string> sap_get_text(const DispatchRef& object, std::string_view name);
std::optional<int32_t> sap_get_i32(const DispatchRef& object, std::string_view name);
std::optional<bool> sap_get_bool(const DispatchRef& object, std::string_view name);
DispatchRef sap_get_object(const DispatchRef& object, std::string_view name);
bool sap_put(const DispatchRef& object, std::string_view name, Variant value);
std::optional<Variant> sap_call(const DispatchRef& object, std::string_view name, const std::vector<Variant>& args);
DispatchRef sap_call_object(const DispatchRef& object, std::string_view name, const std::vector<Variant>& args);
bool sap_run(const DispatchRef& object, std::string_view name);
DispatchRef sap_find_by_id(const DispatchRef& session, const std::string& sap_id);

// Trees.
SapNode read_sap_node(const DispatchRef& object);
std::optional<SapNode> read_sap_tree(const DispatchRef& object, uint32_t& budget, uint32_t depth);
std::vector<SapNode> read_sap_windows(const DispatchRef& session);
std::string sap_role_of(std::string_view type, std::string_view subtype);
bool is_sap_grid(std::string_view type, std::string_view subtype);

// Ids.
uint32_t register_sap_element(SapRegistry& registry, const std::string& sap_id, const std::string& window_title);
Answer<SapElement> sap_lookup(platform::desktop::Desktop& desktop, const SapRegistry& registry,
                              uint32_t element_id);

// Search.
struct SapMatch {
    const SapNode* node = nullptr;
    std::string window_title;
};
bool sap_node_matches(const SapNode& node, const Query& query);
bool sap_window_matches(std::string_view title, std::string_view window);
bool sap_name_matches(bool exact, std::string_view wanted, std::string_view candidate);
bool sap_text_matches(bool exact, std::string_view wanted, std::string_view candidate);
void collect_sap_matches(const SapNode& node, const std::string& title, const Query& query,
                         std::vector<SapMatch>& out);
std::optional<SapMatch> find_sap_match(const std::vector<SapNode>& windows, const Query& query, int depth);
size_t count_sap_matches(const std::vector<SapNode>& windows, const Query& query);
std::vector<SapMatch> keep_exact_name_matches(const std::vector<SapMatch>& matches, std::string_view name);
Element sap_element_answer(const SapNode& node, uint32_t element_id, const std::string& window_title);
std::optional<Element> sap_find(platform::desktop::Desktop& desktop, SapRegistry& registry, const Query& query);

// Grids.
DispatchRef find_sap_grid(const DispatchRef& object, const Query& query, uint32_t& budget, uint32_t depth);
std::optional<TableData> sap_read_table(platform::desktop::Desktop& desktop, const Query& query);

// Actions.
Answer<std::string> sap_click(WorkerState& state, uint32_t id, uint32_t count, MouseButton button);
Answer<std::string> sap_fill(WorkerState& state, uint32_t id, const std::string& value);
Answer<Acted> sap_check(WorkerState& state, uint32_t id, bool checked, bool click);
Answer<Acted> sap_select(WorkerState& state, uint32_t id, const std::vector<std::string>& options);
struct SapComboEntry {
    std::string key;
    std::string value;
    const std::string& label() const { return value.empty() ? key : value; }
};
std::optional<SapComboEntry> match_combobox_entry(const std::vector<SapComboEntry>& entries, std::string_view option);
Answer<Readiness> sap_ready(WorkerState& state, uint32_t id, const Need& need);
Answer<Rect> sap_element_bounds(WorkerState& state, uint32_t id);

// Texts and snapshot.
Answer<std::optional<std::string>> sap_read_text(WorkerState& state, uint32_t id);
std::optional<std::string> sap_window_text(platform::desktop::Desktop& desktop);
std::optional<Node> sap_snapshot(platform::desktop::Desktop& desktop, const std::string& app_title);
std::vector<std::string> collect_sap_texts(const SapNode& tree);
std::optional<std::string> join_sap_texts(const std::vector<std::string>& texts);
Node sap_node_to_node(const SapNode& node);

// Under the cursor (the spy and recorder).
struct SapHit {
    ControlInfo info;
    Rect bounds;
    size_t matches = 0;
    bool has_container = false;
    size_t matches_within = 0;
};
bool is_sap_session_window(std::string_view class_name, std::string_view image_path);
std::optional<SapHit> sap_element_under_cursor(platform::desktop::Desktop& desktop, int32_t x, int32_t y);
std::vector<std::string> sap_patterns(std::string_view type, std::string_view subtype);
ControlInfo sap_control_info(const SapNode& node, const std::string& window_title,
                             const std::optional<ControlContainer>& container);

}  // namespace mendrel::desktop
