#pragma once
// The SAP GUI Scripting part of the simulated desktop's description: the
// running-object-table entries that SAP GUI (or another program) registers,
// each served by a program of the description, and behind each entry the
// scripting engine's connections, sessions and element trees.
//
//   "sap": {"rot": [{"name": "SAPGUI", "program": "C:/sap/saplogon.exe",
//                    "dispatch": true, "engine_fails": false,
//                    "connections": [{"sessions": [{"active": 0, "windows": [
//       {"id": "wnd[0]", "type": "GuiMainWindow", "text": "SAP Easy Access",
//        "x": 0, "y": 0, "width": 800, "height": 600, "children": [
//          {"id": "usr", "type": "GuiUserArea", "children": [
//            {"id": "txtUSER", "type": "GuiTextField", "name": "USER", "text": "",
//             "x": 10, "y": 40, "width": 100, "height": 20,
//             "refuse": ["Text"], "lacks": ["Changeable"]}]}]}]}]}]}]}
//
// An element's full id is its parent's id, "/" and its own `id` (else its
// `name`); a session's id is "/app/con[c]/ses[s]". Coordinates are screen
// pixels. `refuse` names members whose calls fail; `unreadable` members
// whose reads fail while puts and calls go through; `lacks` members the
// element does not have. Check boxes and radio buttons hold `selected`,
// comboboxes `entries` ({key, value}) and `key`, grids `columns`
// ({name, title}), `rows` and `row_count` (else the number of rows).
// An entry is listed in the table only while its program runs.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace mendrel::platform::desktop {

struct SimSapElement {
    std::string id;  // the full id
    std::string type;
    std::string subtype;
    std::string name;
    std::string text;
    std::string tooltip;
    bool changeable = true;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::optional<bool> selected;
    std::vector<std::pair<std::string, std::string>> entries;  // key, value
    std::string key;
    std::vector<std::pair<std::string, std::string>> columns;  // name, title
    std::vector<std::vector<std::string>> rows;
    std::optional<int32_t> row_count;
    std::vector<std::string> refuse;
    std::vector<std::string> lacks;
    std::vector<std::string> unreadable;
    std::vector<SimSapElement> children;
};

struct SimSapSession {
    std::string id;
    std::optional<size_t> active;  // index of the active window
    std::vector<SimSapElement> windows;
};

struct SimSapConnection {
    std::vector<SimSapSession> sessions;
};

struct SimSapRotEntry {
    std::string name;     // the moniker's display name
    std::string program;  // the serving program's path
    bool dispatch = true;  // answers IDispatch
    bool engine_fails = false;
    std::vector<SimSapConnection> connections;
};

struct SimSap {
    std::vector<SimSapRotEntry> rot;
};

// Reads the "sap" member of the description; throws mendrel::Error
// "{where}: {message}" for a field of the wrong type.
SimSap read_sap_model(const json::Json& sap);

}  // namespace mendrel::platform::desktop
