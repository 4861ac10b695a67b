#pragma once
// The desktop worker's answer records that the runner reads: a control it
// found, a top-level window, a table's cells, a captured picture.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"

namespace mendrel::desktop {

// A rectangle on the desktop, in screen pixels.
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    static const json::RecordDesc<Rect>& desc();
    bool operator==(const Rect&) const = default;
};

// A control that `find` located; later requests name it by `id`.
struct Element {
    uint32_t id = 0;
    std::string role;
    std::string name;
    std::string automation_id;  // automationId, empty when none
    std::string class_name;     // className, empty when none
    std::optional<std::string> value;
    bool visible = false;
    bool enabled = false;
    Rect bounds;
    std::string window;  // title of the window it was found in
    static const json::RecordDesc<Element>& desc();
    bool operator==(const Element&) const = default;
};

struct Window {
    std::string title;
    uint32_t process_id = 0;
    std::string process;
    Rect bounds;
    static const json::RecordDesc<Window>& desc();
};

// The cells of a table or grid: `read_table`'s answer, an object with both
// members or the two-element list [headers, rows].
struct TableData {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    static const json::RecordDesc<TableData>& desc();
    bool operator==(const TableData&) const = default;
};

// A captured picture: Base64 `data` of a PNG or JPEG file.
struct Image {
    std::string data;
    std::string media_type;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<std::string> title;
    static const json::RecordDesc<Image>& desc();
};

Element element_from_value(json::Json value);
Window window_from_value(json::Json value);
Image image_from_value(json::Json value);
TableData table_data_from_value(json::Json value);

}  // namespace mendrel::desktop
