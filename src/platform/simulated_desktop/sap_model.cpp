#include "platform/simulated_desktop/sap_model.hpp"

#include "core/error.hpp"
#include "platform/simulated_desktop/description_read.hpp"

namespace mendrel::platform::desktop {

namespace {

using json::Json;
using namespace read;

int32_t int32_at(const Json& obj, const char* key, const std::string& where, int32_t fallback) {
    return int32_t(number(obj, key, where, fallback, INT32_MIN, INT32_MAX));
}

std::vector<std::string> texts(const Json& obj, const char* key, const std::string& where) {
    std::vector<std::string> out;
    if (const Json* list = list_at(obj, key, where))
        for (const auto& v : *list) {
            if (!v.is_string()) bad(where, std::string("`") + key + "` must be a list of texts");
            out.push_back(v.get<std::string>());
        }
    return out;
}

std::vector<std::pair<std::string, std::string>> pairs(const Json& obj, const char* key, const char* first,
                                                       const char* second, const std::string& where) {
    std::vector<std::pair<std::string, std::string>> out;
    if (const Json* list = list_at(obj, key, where))
        for (size_t i = 0; i < list->size(); ++i) {
            const std::string at = where + "." + key + "[" + std::to_string(i) + "]";
            const Json& e = object_at((*list)[i], at);
            out.emplace_back(text_of(e, first, at), text_of(e, second, at));
        }
    return out;
}

SimSapElement element_of(const Json& v, const std::string& parent_id, const std::string& default_part,
                         const std::string& where) {
    object_at(v, where);
    SimSapElement e;
    e.type = text_of(v, "type", where);
    e.subtype = text_of(v, "subtype", where);
    e.name = text_of(v, "name", where);
    e.text = text_of(v, "text", where);
    e.tooltip = text_of(v, "tooltip", where);
    std::string part = text_of(v, "id", where, e.name.empty() ? default_part : e.name);
    e.id = parent_id + "/" + part;
    e.changeable = flag(v, "changeable", where, true);
    e.x = int32_at(v, "x", where, 0);
    e.y = int32_at(v, "y", where, 0);
    e.width = int32_at(v, "width", where, 0);
    e.height = int32_at(v, "height", where, 0);
    if (member(v, "selected")) e.selected = flag(v, "selected", where, false);
    e.entries = pairs(v, "entries", "key", "value", where);
    e.key = text_of(v, "key", where);
    e.columns = pairs(v, "columns", "name", "title", where);
    if (const Json* rows = list_at(v, "rows", where))
        for (size_t i = 0; i < rows->size(); ++i) {
            const std::string at = where + ".rows[" + std::to_string(i) + "]";
            if (!(*rows)[i].is_array()) bad(at, "must be a list of texts");
            std::vector<std::string> row;
            for (const auto& cell : (*rows)[i]) {
                if (!cell.is_string()) bad(at, "must be a list of texts");
                row.push_back(cell.get<std::string>());
            }
            e.rows.push_back(std::move(row));
        }
    if (member(v, "row_count")) e.row_count = int32_at(v, "row_count", where, 0);
    e.refuse = texts(v, "refuse", where);
    e.lacks = texts(v, "lacks", where);
    e.unreadable = texts(v, "unreadable", where);
    if (const Json* kids = list_at(v, "children", where))
        for (size_t i = 0; i < kids->size(); ++i)
            e.children.push_back(element_of((*kids)[i], e.id, "child[" + std::to_string(i) + "]",
                                            where + ".children[" + std::to_string(i) + "]"));
    return e;
}

}  // namespace

SimSap read_sap_model(const Json& sap) {
    SimSap model;
    object_at(sap, "sap");
    if (const Json* rot = list_at(sap, "rot", "sap"))
        for (size_t r = 0; r < rot->size(); ++r) {
            const std::string where = "sap.rot[" + std::to_string(r) + "]";
            const Json& e = object_at((*rot)[r], where);
            SimSapRotEntry entry;
            entry.name = text_of(e, "name", where);
            entry.program = text_of(e, "program", where);
            entry.dispatch = flag(e, "dispatch", where, true);
            entry.engine_fails = flag(e, "engine_fails", where, false);
            if (const Json* cons = list_at(e, "connections", where))
                for (size_t c = 0; c < cons->size(); ++c) {
                    const std::string cw = where + ".connections[" + std::to_string(c) + "]";
                    const Json& con = object_at((*cons)[c], cw);
                    SimSapConnection connection;
                    if (const Json* sessions = list_at(con, "sessions", cw))
                        for (size_t s = 0; s < sessions->size(); ++s) {
                            const std::string sw = cw + ".sessions[" + std::to_string(s) + "]";
                            const Json& ses = object_at((*sessions)[s], sw);
                            SimSapSession session;
                            session.id = "/app/con[" + std::to_string(c) + "]/ses[" + std::to_string(s) + "]";
                            const Json* active = member(ses, "active");
                            if (!ses.contains("active")) session.active = 0;
                            else if (active) session.active = size_t(std::max(0, int32_at(ses, "active", sw, 0)));
                            if (const Json* windows = list_at(ses, "windows", sw))
                                for (size_t w = 0; w < windows->size(); ++w)
                                    session.windows.push_back(element_of((*windows)[w], session.id,
                                                                         "wnd[" + std::to_string(w) + "]",
                                                                         sw + ".windows[" + std::to_string(w) + "]"));
                            if (session.active && *session.active >= session.windows.size()) session.active.reset();
                            connection.sessions.push_back(std::move(session));
                        }
                    entry.connections.push_back(std::move(connection));
                }
            model.rot.push_back(std::move(entry));
        }
    return model;
}

}  // namespace mendrel::platform::desktop
