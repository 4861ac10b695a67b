#include "platform/simulated_desktop/description.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/simulated_desktop/description_read.hpp"
#include "platform/fs.hpp"
#include "platform/simulated/service.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::platform::desktop {

namespace {

using json::Json;
using namespace read;

SimRect rect_of(const Json& obj, const std::string& where, SimRect fallback = {}) {
    return {int32_t(number(obj, "x", where, fallback.x, INT32_MIN, INT32_MAX)),
            int32_t(number(obj, "y", where, fallback.y, INT32_MIN, INT32_MAX)),
            int32_t(number(obj, "width", where, fallback.width, 0, INT32_MAX)),
            int32_t(number(obj, "height", where, fallback.height, 0, INT32_MAX))};
}

uint32_t color_of(const Json& obj, const std::string& where, uint32_t fallback) {
    auto text = optional_text(obj, "color", where);
    if (!text) return fallback;
    if (text->size() != 7 || (*text)[0] != '#') bad(where, "`color` must read #rrggbb");
    try {
        size_t used = 0;
        const unsigned long v = std::stoul(text->substr(1), &used, 16);
        if (used != 6) bad(where, "`color` must read #rrggbb");
        return uint32_t(v);
    } catch (const std::logic_error&) {
        bad(where, "`color` must read #rrggbb");
    }
}

SimControl control_of(const Json& v, const std::string& where) {
    object_at(v, where);
    SimControl c;
    c.role = text_of(v, "role", where, "custom");
    c.name = text_of(v, "name", where);
    c.automation_id = text_of(v, "id", where);
    c.class_name = text_of(v, "class", where);
    c.value = optional_text(v, "value", where);
    c.bounds = rect_of(v, where);
    c.enabled = flag(v, "enabled", where, true);
    c.offscreen = flag(v, "offscreen", where);
    c.read_only = flag(v, "read_only", where);
    c.password = flag(v, "password", where);
    c.focusable = flag(v, "focusable", where, true);
    c.toggle = optional_text(v, "toggle", where);
    c.toggle_sticks = flag(v, "toggle_sticks", where, true);
    c.toggle_unreadable = flag(v, "toggle_unreadable", where);
    if (member(v, "selected")) c.selected = flag(v, "selected", where);
    c.selection_unreadable = flag(v, "selection_unreadable", where);
    c.multiple = flag(v, "multiple", where);
    if (member(v, "legacy_state")) c.legacy_state = uint32_t(number(v, "legacy_state", where, 0, 0, UINT32_MAX));
    c.item_container = flag(v, "item_container", where);
    c.virtualized = flag(v, "virtualized", where);
    if (member(v, "style")) c.window_style = uint32_t(number(v, "style", where, 0, 0, UINT32_MAX));
    if (member(v, "expanded")) c.expanded = flag(v, "expanded", where);
    c.expand_pattern = flag(v, "expand_pattern", where, true);
    c.expand_fails = flag(v, "expand_fails", where);
    c.invokable = flag(v, "invoke_pattern", where, c.role == "button" || c.role == "menuitem" || c.role == "hyperlink");
    const Json* sc = member(v, "scroll");
    if (sc && sc->is_boolean()) {
        if (sc->get<bool>()) c.scroll = SimScroll{};
    } else if (!sc) {
        // Lists, trees, grids, tables, panes and comboboxes scroll unless
        // the description says "scroll": false.
        static const char* kScrolling[] = {"list", "tree", "datagrid", "table", "pane", "combobox"};
        for (const char* role : kScrolling)
            if (c.role == role) c.scroll = SimScroll{};
    } else {
        const std::string at = where + ".scroll";
        object_at(*sc, at);
        auto percent = [&](const char* key, double fallback) {
            const Json* n = member(*sc, key);
            if (!n) return fallback;
            if (!n->is_number()) bad(at, std::string("`") + key + "` must be a number");
            return n->get<double>();
        };
        SimScroll s;
        s.horizontally = flag(*sc, "horizontally", at, member(*sc, "horizontal") != nullptr);
        s.horizontal = percent("horizontal", s.horizontally ? 0 : -1);
        s.vertical = percent("vertical", 0);
        s.horizontal_view = percent("horizontal_view", 100);
        s.vertical_view = percent("vertical_view", 100);
        s.vertically = flag(*sc, "vertically", at, true);
        s.fails = flag(*sc, "fails", at);
        c.scroll = s;
    }
    // Items of lists, trees and grids scroll themselves into view unless
    // the description says "scroll_item": false.
    c.scroll_item = flag(v, "scroll_item", where, c.role == "listitem" || c.role == "treeitem" || c.role == "dataitem");
    if (const Json* e = member(v, "invoke")) {
        object_at(*e, where + ".invoke");
        c.effect.set_name = optional_text(*e, "set_name", where + ".invoke");
        c.effect.open_window = optional_text(*e, "open_window", where + ".invoke");
        c.effect.close_window = flag(*e, "close_window", where + ".invoke");
        c.effect.toggle_dropdown = flag(*e, "toggle_dropdown", where + ".invoke");
    }
    if (const Json* kids = list_at(v, "children", where)) {
        for (size_t i = 0; i < kids->size(); ++i)
            c.children.push_back(control_of((*kids)[i], where + ".children[" + std::to_string(i) + "]"));
    }
    return c;
}

uint32_t layout_of(const Json& v, const std::string& where);

SimWindowSpec window_of(const Json& v, const std::string& where) {
    object_at(v, where);
    SimWindowSpec w;
    w.title = text_of(v, "title", where);
    w.class_name = text_of(v, "class", where, "Window");
    w.bounds = rect_of(v, where, {0, 0, 640, 480});
    w.color = color_of(v, where, 0xF0F0F0);
    w.shown = flag(v, "shown", where, true);
    w.minimized = flag(v, "minimized", where);
    w.topmost = flag(v, "topmost", where);
    w.keeps_foreground = flag(v, "keeps_foreground", where);
    w.ignores_close = flag(v, "ignores_close", where);
    if (const Json* l = member(v, "layout")) w.layout = layout_of(*l, where + ".layout");
    w.keeps_layout = flag(v, "keeps_layout", where);
    if (const Json* list = list_at(v, "controls", where)) {
        for (size_t i = 0; i < list->size(); ++i)
            w.controls.push_back(control_of((*list)[i], where + ".controls[" + std::to_string(i) + "]"));
    }
    return w;
}

std::string current_user() {
    passwd pw{};
    passwd* found = nullptr;
    std::string buf(4096, '\0');
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) return pw.pw_name;
    return env(env_names::kUser).value_or("");
}

uint32_t layout_of(const Json& v, const std::string& where) {
    if (!v.is_string()) bad(where, "a keyboard layout must be a hexadecimal text");
    const std::string t = v.get<std::string>();
    try {
        size_t used = 0;
        const unsigned long n = std::stoul(t, &used, 16);
        if (used != t.size() || t.empty() || n > UINT32_MAX) bad(where, "a keyboard layout must be a hexadecimal text");
        return uint32_t(n);
    } catch (const std::logic_error&) {
        bad(where, "a keyboard layout must be a hexadecimal text");
    }
}

SimInput input_of(const Json& v) {
    const std::string where = "input";
    object_at(v, where);
    SimInput in;
    in.clipboard = flag(v, "clipboard", where);
    in.clipboard_held = flag(v, "clipboard_held", where);
    in.history = flag(v, "history", where);
    in.history_fails = flag(v, "history_fails", where);
    if (const Json* list = list_at(v, "held", where))
        for (const auto& k : *list) {
            if (!k.is_number_unsigned() || k.get<uint64_t>() > 0xFF) bad(where, "`held` must list virtual keys");
            in.held.push_back(k.get<uint32_t>());
        }
    in.locks = uint32_t(number(v, "locks", where, 0, 0, 7));
    if (const Json* list = list_at(v, "layouts", where)) {
        in.layouts.clear();
        for (const auto& l : *list) in.layouts.push_back(layout_of(l, where + ".layouts"));
    }
    if (const Json* l = member(v, "layout")) in.layout = layout_of(*l, where + ".layout");
    if (const Json* l = member(v, "default_layout")) in.default_layout = layout_of(*l, where + ".default_layout");
    in.layout_sticks = flag(v, "layout_sticks", where);
    in.text_services_fail = flag(v, "text_services_fail", where);
    in.double_click_ms = uint32_t(number(v, "double_click_ms", where, 500, 1, 5000));
    if (const Json* w = member(v, "work_area")) in.work_area = rect_of(object_at(*w, where + ".work_area"), where);
    return in;
}

}  // namespace

std::filesystem::path description_path() {
    if (auto named = env_bytes(env_names::kSimDesktop); named && !named->empty()) return *named;
    return system_root() / "desktop.json";
}

uint32_t own_session() {
    const auto text = env_bytes(env_names::kSimSession);
    if (!text || text->empty()) return 1;
    const char* s = text->c_str();
    char* end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 10);
    if (*end || v > UINT32_MAX) return 1;
    return uint32_t(v);
}

Description load_description(const std::filesystem::path& path) {
    Description d;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        d.monitors.push_back({{0, 0, 1920, 1080}, 96});
        return d;
    }
    d.described = true;
    const std::string text = read_text_file(path);
    Json doc;
    try {
        doc = json::parse(text);
    } catch (const json::ReadError& e) {
        throw Error(e.display());
    }
    object_at(doc, "the description");
    if (const Json* list = list_at(doc, "sessions", "the description")) {
        for (size_t i = 0; i < list->size(); ++i) {
            const std::string where = "sessions[" + std::to_string(i) + "]";
            const Json& s = object_at((*list)[i], where);
            SimSession session;
            session.id = uint32_t(number(s, "id", where, 0, 0, UINT32_MAX));
            session.user = text_of(s, "user", where);
            session.domain = text_of(s, "domain", where);
            session.state = text_of(s, "state", where, "active");
            session.locked = flag(s, "locked", where);
            d.sessions.push_back(std::move(session));
        }
    }
    d.input_desktop = text_of(doc, "input_desktop", "the description", "Default");
    if (const Json* list = list_at(doc, "monitors", "the description")) {
        for (size_t i = 0; i < list->size(); ++i) {
            const std::string where = "monitors[" + std::to_string(i) + "]";
            const Json& m = object_at((*list)[i], where);
            d.monitors.push_back({rect_of(m, where, {0, 0, 1920, 1080}), uint32_t(number(m, "dpi", where, 96, 0, 10000))});
        }
    }
    if (d.monitors.empty()) d.monitors.push_back({{0, 0, 1920, 1080}, 96});
    if (const Json* programs = member(doc, "programs")) {
        object_at(*programs, "programs");
        for (const auto& [program_path, p] : programs->items()) {
            const std::string where = "programs." + program_path;
            object_at(p, where);
            SimProgram program;
            program.app_id = text_of(p, "app_id", where);
            if (const Json* list = list_at(p, "windows", where)) {
                for (size_t i = 0; i < list->size(); ++i)
                    program.windows.push_back(window_of((*list)[i], where + ".windows[" + std::to_string(i) + "]"));
            }
            d.programs.emplace(program_path, std::move(program));
        }
    }
    if (const Json* in = member(doc, "input")) d.input = input_of(*in);
    // Applications.
    if (const Json* list = list_at(doc, "packaged_apps", "the description")) {
        for (size_t i = 0; i < list->size(); ++i) {
            const std::string where = "packaged_apps[" + std::to_string(i) + "]";
            const Json& a = object_at((*list)[i], where);
            SimPackagedApp app{text_of(a, "name", where), text_of(a, "id", where), {}};
            if (const Json* args = list_at(a, "args", where))
                for (const auto& arg : *args) {
                    if (!arg.is_string()) bad(where, "`args` must hold texts");
                    app.args.push_back(arg.get<std::string>());
                }
            d.packaged_apps.push_back(std::move(app));
        }
    }
    if (const Json* descriptions = member(doc, "file_descriptions")) {
        object_at(*descriptions, "file_descriptions");
        for (const auto& [program_path, text] : descriptions->items()) {
            if (!text.is_string()) bad("file_descriptions." + program_path, "must be a text");
            d.file_descriptions.emplace(program_path, text.get<std::string>());
        }
    }
    if (const Json* f = member(doc, "faults")) {
        object_at(*f, "faults");
        d.faults.automation_unavailable = flag(*f, "automation_unavailable", "faults");
        d.faults.hang = optional_text(*f, "hang", "faults");
        if (member(*f, "exit_at")) d.faults.exit_at = uint64_t(number(*f, "exit_at", "faults", 0, 1, INT64_MAX));
        d.faults.capture_fails = flag(*f, "capture_fails", "faults");
        d.faults.ocr_fails = flag(*f, "ocr_fails", "faults");
        d.faults.input_blocked = flag(*f, "input_blocked", "faults");
        d.faults.gone_after_find = flag(*f, "gone_after_find", "faults");
        d.faults.moving = optional_text(*f, "moving", "faults");
    }
    // SAP GUI Scripting.
    if (const Json* sap = member(doc, "sap")) d.sap = read_sap_model(*sap);
    return d;
}

SimSession session_of(const Description& d, uint32_t id) {
    for (const auto& s : d.sessions)
        if (s.id == id) return s;
    SimSession s;
    s.id = id;
    s.user = current_user();
    if (d.described && !d.sessions.empty()) s.state = "other";
    return s;
}

SimRect virtual_screen(const Description& d) {
    if (d.monitors.empty()) return {0, 0, 0, 0};
    int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
    for (const auto& m : d.monitors) {
        l = std::min<int64_t>(l, m.bounds.x);
        t = std::min<int64_t>(t, m.bounds.y);
        r = std::max<int64_t>(r, int64_t(m.bounds.x) + m.bounds.width);
        b = std::max<int64_t>(b, int64_t(m.bounds.y) + m.bounds.height);
    }
    return {int32_t(l), int32_t(t), int32_t(r - l), int32_t(b - t)};
}

}  // namespace mendrel::platform::desktop
