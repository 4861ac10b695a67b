#pragma once
// The desktop worker's answer records: what the worker writes into the `ok`
// of an answer (as a JSON value, so members stand in byte order of their
// names at every depth, absent ones left out) and how the agent reads them
// back (object by field name or array in field order).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "desktop/words.hpp"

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

// The primary screen: size in pixels and scale in percent.
struct Screen {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t scale = 0;
    static const json::RecordDesc<Screen>& desc();
    bool operator==(const Screen&) const = default;
};

// The answer to `hello`; `screen` is the virtual screen.
struct Hello {
    uint32_t protocol = 0;
    std::string version;
    uint32_t session = 0;
    std::string user;
    bool interactive = false;
    Rect screen;
    static const json::RecordDesc<Hello>& desc();
    bool operator==(const Hello&) const = default;
};

enum class Usable { active, locked, disconnected, secure_desktop, paused };
enum class Interrupt { locked, disconnected, secure_desktop, paused, human_input };

// The answer to `state`.
struct DesktopNow {
    Usable usable = Usable::active;
    uint32_t session = 0;
    std::string user;
    Screen screen;
    static const json::RecordDesc<DesktopNow>& desc();
    bool operator==(const DesktopNow&) const = default;
};

struct Interruption {
    Interrupt what = Interrupt::locked;
    int64_t at_ms = 0;
    static const json::RecordDesc<Interruption>& desc();
    bool operator==(const Interruption&) const = default;
};

// The answer to `close`.
struct Watched {
    std::vector<Interruption> interrupted;
    static const json::RecordDesc<Watched>& desc();
    bool operator==(const Watched&) const = default;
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

// One node of the `snapshot` tree.
struct Node {
    std::string role;
    std::optional<std::string> name;
    std::optional<std::string> value;
    std::optional<std::string> automation_id;  // automationId
    std::optional<std::string> checked;
    std::optional<bool> disabled;
    std::optional<bool> expanded;
    std::optional<bool> focused;
    std::optional<bool> selected;
    std::vector<Node> children;
    static const json::RecordDesc<Node>& desc();
    bool operator==(const Node&) const = default;
};

struct Window {
    std::string title;
    uint32_t process_id = 0;
    std::string process;
    Rect bounds;
    static const json::RecordDesc<Window>& desc();
    bool operator==(const Window&) const = default;
};

// An application the worker can open.
struct App {
    std::string name;
    std::string title;
    std::vector<std::string> aliases;
    std::string kind;
    std::string target;
    static const json::RecordDesc<App>& desc();
    bool operator==(const App&) const = default;
};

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
    bool operator==(const Image&) const = default;
};

// The report of the desktop cleanup between runs.
struct Cleaned {
    std::vector<std::string> ended;
    std::vector<std::string> closed;
    bool clipboard = false;
    bool history = false;
    std::vector<std::string> released;
    std::vector<std::string> toggled;
    std::optional<std::string> layout;
    std::vector<std::string> unloaded;
    std::vector<std::string> left;
    std::vector<std::string> kept;
    uint64_t ms = 0;
    static const json::RecordDesc<Cleaned>& desc();
    bool operator==(const Cleaned&) const = default;
};

// Reading from an answer's value (the record's own desc on the value path).
template <class T>
T from_content(json::Json value) {
    return json::record_from_value(std::move(value), T::desc());
}
Element element_from_value(json::Json value);
Window window_from_value(json::Json value);
Image image_from_value(json::Json value);
// A JSON array of `App`; anything else fails expecting "a sequence".
std::vector<App> read_app_list(json::Json value);
// The word tables: a word to its value, or the unknown-variant failure.
Usable session_state_from_name(std::string_view word);
Interrupt interrupt_kind_from_name(std::string_view word);

// Writing an answer record as its JSON value.
json::Json to_value(const Rect& r);
json::Json to_value(const Screen& s);
json::Json to_value(const Hello& h);
json::Json to_value(const DesktopNow& d);
json::Json to_value(const Interruption& i);
json::Json to_value(const Watched& w);
json::Json to_value(const Element& e);
json::Json to_value(const Node& n);
json::Json to_value(const Window& w);
json::Json to_value(const App& a);
json::Json to_value(const TableData& t);
json::Json to_value(const Image& i);
json::Json to_value(const Cleaned& c);

// The watch list of a run: an interruption of a kind already listed is
// dropped; the list stays ordered by `at_ms` (stable).
void offer_interruption(std::vector<Interruption>& list, Interruption seen);

// A table from the cells the reader found: at most 50 headers and 50 cells
// a row, rows whose kept cells are all empty dropped, short rows padded to
// the headers, at most 500 rows.
TableData build_table_data(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows);


}  // namespace mendrel::desktop

DESKTOP_WORDS(mendrel::desktop::Usable, "active", "locked", "disconnected", "secure-desktop", "paused")
DESKTOP_WORDS(mendrel::desktop::Interrupt, "locked", "disconnected", "secure-desktop", "paused", "human-input")
