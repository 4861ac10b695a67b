#include "desktop/worker/table.hpp"

#include <algorithm>

namespace mendrel::desktop {

namespace pd = platform::desktop;

namespace {

constexpr size_t kMaxRows = 500;
constexpr size_t kMaxCells = 50;

std::string role_of(const UiaClient& client, const UiaElement& e) {
    int type = 0;
    if (pd::failed(client.automation.control_type(e, type))) return {};
    auto role = pd::role_of_control_type(type);
    return role ? std::string(*role) : std::string();
}

}  // namespace

Answer<TableData> read_uia_table(const UiaClient& client, const std::vector<WindowFacts>& windows, const Query& query) {
    auto found = first_match(client, windows, query, 0);
    if (auto* f = std::get_if<Failure>(&found)) return *f;
    auto& control = std::get<std::optional<Candidate>>(found);
    if (!control) return Failure::fail("no table or grid matches selector");
    const auto& a = client.automation;
    const UiaElement& table = control->element;

    // Headers: the Table pattern's column headers, else the header items
    // anywhere below the control.
    std::vector<std::string> headers;
    std::vector<UiaElement> column_headers;
    if (!pd::failed(a.column_headers(table, column_headers)))
        for (size_t i = 0; i < std::min<size_t>(column_headers.size(), kMaxCells); ++i)
            headers.push_back(element_text(client, column_headers[i]));
    if (headers.empty()) {
        pd::UiaCondition header_items;
        header_items.control_type = 50035;
        std::vector<UiaElement> found_headers;
        if (!pd::failed(a.find_all(table, pd::TreeScope_Descendants, header_items, found_headers)))
            for (size_t i = 0; i < std::min<size_t>(found_headers.size(), kMaxCells); ++i)
                headers.push_back(element_text(client, found_headers[i]));
    }

    // Cells through the Grid pattern, by position.
    int32_t row_count = 0, column_count = 0;
    if (!pd::failed(a.grid_size(table, row_count, column_count))) {
        row_count = std::clamp<int32_t>(row_count, 0, int32_t(kMaxRows));
        column_count = std::clamp<int32_t>(column_count, 0, int32_t(kMaxCells));
        if (row_count > 0 && column_count > 0) {
            std::vector<std::vector<std::string>> rows;
            for (int32_t r = 0; r < row_count; ++r) {
                std::vector<std::string> row;
                for (int32_t c = 0; c < column_count; ++c) {
                    UiaElement cell;
                    row.push_back(pd::failed(a.grid_item(table, r, c, cell)) ? std::string() : element_text(client, cell));
                }
                rows.push_back(std::move(row));
            }
            return build_table_data(std::move(headers), std::move(rows));
        }
    }

    // Rows: the data and list items, children first, else descendants.
    std::vector<std::vector<std::string>> rows;
    pd::UiaCondition items;
    items.any_control_type = {50029, 50007};
    std::vector<UiaElement> found_items;
    if (pd::failed(a.find_all(table, pd::TreeScope_Children, items, found_items))) found_items.clear();
    else if (found_items.empty() && pd::failed(a.find_all(table, pd::TreeScope_Descendants, items, found_items)))
        found_items.clear();
    static const std::string_view cell_roles[] = {"text", "edit", "custom", "dataitem", "listitem", "checkbox", "hyperlink"};
    for (size_t i = 0; i < std::min<size_t>(found_items.size(), kMaxRows); ++i) {
        std::vector<std::string> row;
        std::vector<UiaElement> kids;
        if (!pd::failed(a.find_all(found_items[i], pd::TreeScope_Children, {}, kids))) {
            for (size_t k = 0; k < std::min<size_t>(kids.size(), kMaxCells); ++k) {
                const std::string role = role_of(client, kids[k]);
                if (std::find(std::begin(cell_roles), std::end(cell_roles), role) != std::end(cell_roles))
                    row.push_back(element_text(client, kids[k]));
            }
        }
        if (row.empty()) {
            std::string own = element_text(client, found_items[i]);
            if (!own.empty()) row.push_back(std::move(own));
        }
        rows.push_back(std::move(row));
    }
    return build_table_data(std::move(headers), std::move(rows));
}

}  // namespace mendrel::desktop
