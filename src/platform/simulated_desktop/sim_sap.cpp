#include "platform/simulated_desktop/sim_sap.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace mendrel::platform::desktop {

namespace {

bool same_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return same_ascii(n, name); });
}

// Every member name the objects know; a member's DISPID is its index + 1.
constexpr std::array<std::string_view, 36> kMembers = {
    "GetScriptingEngine", "Children", "Count", "ElementAt", "ActiveWindow", "FindById", "Id", "Type", "SubType",
    "Name", "Text", "Tooltip", "Changeable", "ScreenLeft", "ScreenTop", "Width", "Height", "SetFocus", "Press",
    "Select", "DoubleClick", "Selected", "Entries", "Key", "Value", "RowCount", "ColumnOrder",
    "GetDisplayedColumnTitle", "GetCellValue", "Parent", "ContainerType", "Busy", "Info", "Connections", "Sessions",
    "Item"};

std::optional<std::string_view> member_name(DISPID id) {
    if (id < 1 || size_t(id) > kMembers.size()) return std::nullopt;
    return kMembers[size_t(id - 1)];
}

enum class Kind { Root, Engine, Connection, Session, Element, Entry, Collection };
enum class Items { Connections, Sessions, Windows, Children, Entries, Columns };

bool is_one_of(std::string_view type, std::initializer_list<std::string_view> types) {
    return std::any_of(types.begin(), types.end(), [&](std::string_view t) { return t == type; });
}

bool grid_type(const SimSapElement& e) {
    return same_ascii(e.type, "GuiTableControl") || same_ascii(e.type, "GuiGridView") ||
           (same_ascii(e.type, "GuiShell") && same_ascii(e.subtype, "GridView"));
}

// The members an element of a type has.
bool element_has(const SimSapElement& e, std::string_view m) {
    if (listed(e.lacks, m)) return false;
    for (std::string_view common : {"Id", "Type", "SubType", "Name", "Text", "Tooltip", "Changeable", "ScreenLeft",
                                    "ScreenTop", "Width", "Height", "Children", "SetFocus", "DoubleClick", "Parent",
                                    "ContainerType"})
        if (same_ascii(common, m)) return true;
    if (same_ascii(m, "Press")) return e.type == "GuiButton";
    if (same_ascii(m, "Select")) return is_one_of(e.type, {"GuiTab", "GuiMenu", "GuiRadioButton"});
    if (same_ascii(m, "Selected")) return is_one_of(e.type, {"GuiCheckBox", "GuiRadioButton"});
    if (same_ascii(m, "Entries") || same_ascii(m, "Key")) return e.type == "GuiComboBox";
    if (same_ascii(m, "RowCount") || same_ascii(m, "ColumnOrder") || same_ascii(m, "GetDisplayedColumnTitle") ||
        same_ascii(m, "GetCellValue"))
        return grid_type(e);
    return false;
}

SimSapElement* find_element(std::vector<SimSapElement>& list, std::string_view id) {
    for (auto& e : list) {
        if (e.id == id) return &e;
        if (id.size() > e.id.size() && id.starts_with(e.id) && id[e.id.size()] == '/')
            if (SimSapElement* found = find_element(e.children, id)) return found;
    }
    return nullptr;
}

SimSapElement* parent_of(std::vector<SimSapElement>& list, std::string_view id) {
    for (auto& e : list) {
        for (auto& c : e.children)
            if (c.id == id) return &e;
        if (id.size() > e.id.size() && id.starts_with(e.id) && id[e.id.size()] == '/')
            if (SimSapElement* found = parent_of(e.children, id)) return found;
    }
    return nullptr;
}

class SapObject : public DispatchObject, public std::enable_shared_from_this<SapObject> {
public:
    SapObject(Desktop& desktop, size_t entry, std::string program, Kind kind)
        : desktop_(desktop), entry_(entry), program_(std::move(program)), kind_(kind) {}

    HRESULT query_dispatch() const override {
        const SimSapRotEntry* e = entry();
        if (!e) return RPC_E_SERVER_UNAVAILABLE;
        return kind_ == Kind::Root && !e->dispatch ? E_NOINTERFACE : S_OK;
    }

    HRESULT get_ids_of_names(std::string_view name, DISPID& out) const override {
        out = DISPID_UNKNOWN;
        if (!entry()) return RPC_E_SERVER_UNAVAILABLE;
        if (!has(name)) return DISP_E_UNKNOWNNAME;
        for (size_t i = 0; i < kMembers.size(); ++i)
            if (same_ascii(kMembers[i], name)) {
                out = DISPID(i + 1);
                return S_OK;
            }
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT invoke(DISPID member, uint16_t flags, const std::vector<Variant>& args, const std::vector<DISPID>& named,
                   Variant* result) override {
        SimSapRotEntry* e = entry();
        if (!e) return RPC_E_SERVER_UNAVAILABLE;
        const auto name = member_name(member);
        if (!name || !has(*name)) return DISP_E_MEMBERNOTFOUND;
        const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
        if (put && (args.size() != 1 || named.size() != 1 || named[0] != DISPID_PROPERTYPUT))
            return DISP_E_BADPARAMCOUNT;
        Variant out;
        const HRESULT hr = put ? set(*e, *name, args[0]) : call(*e, *name, flags, args, out);
        if (!failed(hr) && result) *result = std::move(out);
        return hr;
    }

    pid_t server_pid() const { return desktop_.running_pid(program_).value_or(0); }

    uint32_t con = 0, ses = 0, index = 0;
    Items items = Items::Connections;
    std::string id;  // the element's full id, or the collection's element

private:
    SimSapRotEntry* entry() const {
        auto& rot = desktop_.sap().rot;
        if (entry_ >= rot.size() || rot[entry_].program != program_ || !desktop_.running_pid(program_))
            return nullptr;
        return &rot[entry_];
    }

    SimSapSession* session(SimSapRotEntry& e) const {
        if (con >= e.connections.size() || ses >= e.connections[con].sessions.size()) return nullptr;
        return &e.connections[con].sessions[ses];
    }

    SimSapElement* element(SimSapRotEntry& e) const {
        SimSapSession* s = session(e);
        return s ? find_element(s->windows, id) : nullptr;
    }

    bool has(std::string_view m) const {
        switch (kind_) {
            case Kind::Root: return same_ascii(m, "GetScriptingEngine");
            case Kind::Engine:
            case Kind::Connection: return same_ascii(m, "Children") || same_ascii(m, "Id");
            case Kind::Session:
                return same_ascii(m, "ActiveWindow") || same_ascii(m, "Children") || same_ascii(m, "FindById") ||
                       same_ascii(m, "Id") || same_ascii(m, "Busy") || same_ascii(m, "Info");
            case Kind::Entry: return same_ascii(m, "Key") || same_ascii(m, "Value");
            case Kind::Collection: return same_ascii(m, "Count") || same_ascii(m, "ElementAt");
            case Kind::Element: {
                SimSapRotEntry* e = entry();
                const SimSapElement* el = e ? element(*e) : nullptr;
                // A gone element still answers the names; its calls fail.
                return el ? element_has(*el, m) : true;
            }
        }
        return false;
    }

    std::shared_ptr<SapObject> make(Kind kind) const {
        auto o = std::make_shared<SapObject>(desktop_, entry_, program_, kind);
        o->con = con;
        o->ses = ses;
        return o;
    }

    std::shared_ptr<SapObject> collection(Items what) const {
        auto o = make(Kind::Collection);
        o->items = what;
        o->id = id;
        return o;
    }

    std::shared_ptr<SapObject> element_object(const std::string& full_id) const {
        auto o = make(Kind::Element);
        o->id = full_id;
        return o;
    }

    HRESULT call(SimSapRotEntry& e, std::string_view m, uint16_t flags, const std::vector<Variant>& args,
                 Variant& out) {
        const bool method = (flags & DISPATCH_METHOD) != 0;
        const bool get = (flags & DISPATCH_PROPERTYGET) != 0;
        switch (kind_) {
            case Kind::Root:
                if (!method) return DISP_E_MEMBERNOTFOUND;
                if (e.engine_fails) return DISP_E_EXCEPTION;
                out = Variant::object(make(Kind::Engine));
                return S_OK;
            case Kind::Engine:
                if (!get) return DISP_E_MEMBERNOTFOUND;
                if (same_ascii(m, "Id")) out = Variant::text("/app");
                else out = Variant::object(collection(Items::Connections));
                return S_OK;
            case Kind::Connection:
                if (!get) return DISP_E_MEMBERNOTFOUND;
                if (con >= e.connections.size()) return DISP_E_EXCEPTION;
                if (same_ascii(m, "Id")) out = Variant::text("/app/con[" + std::to_string(con) + "]");
                else out = Variant::object(collection(Items::Sessions));
                return S_OK;
            case Kind::Session: return session_call(e, m, method, get, args, out);
            case Kind::Entry: {
                SimSapElement* el = element(e);
                if (!get || !el || index >= el->entries.size()) return DISP_E_EXCEPTION;
                out = Variant::text(same_ascii(m, "Key") ? el->entries[index].first : el->entries[index].second);
                return S_OK;
            }
            case Kind::Collection: return collection_call(e, m, args, out);
            case Kind::Element: return element_call(e, m, method, get, args, out);
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    HRESULT session_call(SimSapRotEntry& e, std::string_view m, bool method, bool get,
                         const std::vector<Variant>& args, Variant& out) {
        SimSapSession* s = session(e);
        if (!s) return DISP_E_EXCEPTION;
        if (same_ascii(m, "FindById")) {
            if (!method || args.empty() || args.back().type != Variant::Type::Bstr) return DISP_E_TYPEMISMATCH;
            const SimSapElement* el = find_element(s->windows, args.back().bstr);
            if (!el) return DISP_E_EXCEPTION;  // "The control could not be found by id."
            out = Variant::object(element_object(el->id));
            return S_OK;
        }
        if (!get) return DISP_E_MEMBERNOTFOUND;
        if (same_ascii(m, "ActiveWindow")) {
            if (!s->active) return DISP_E_EXCEPTION;
            out = Variant::object(element_object(s->windows[*s->active].id));
        } else if (same_ascii(m, "Children")) {
            out = Variant::object(collection(Items::Windows));
        } else if (same_ascii(m, "Id")) {
            out = Variant::text(s->id);
        } else if (same_ascii(m, "Busy")) {
            out = Variant::flag(false);
        } else {
            return DISP_E_EXCEPTION;
        }
        return S_OK;
    }

    HRESULT collection_call(SimSapRotEntry& e, std::string_view m, const std::vector<Variant>& args, Variant& out) {
        // The size of the collection, and its item i.
        size_t count = 0;
        SimSapSession* s = session(e);
        SimSapElement* el = nullptr;
        switch (items) {
            case Items::Connections: count = e.connections.size(); break;
            case Items::Sessions:
                if (con >= e.connections.size()) return DISP_E_EXCEPTION;
                count = e.connections[con].sessions.size();
                break;
            case Items::Windows:
                if (!s) return DISP_E_EXCEPTION;
                count = s->windows.size();
                break;
            case Items::Children:
            case Items::Entries:
            case Items::Columns:
                el = element(e);
                if (!el) return DISP_E_EXCEPTION;
                count = items == Items::Children  ? el->children.size()
                        : items == Items::Entries ? el->entries.size()
                                                  : el->columns.size();
                break;
        }
        if (same_ascii(m, "Count")) {
            out = Variant::int32(int32_t(std::min<size_t>(count, INT32_MAX)));
            return S_OK;
        }
        int32_t i = 0;
        if (args.size() != 1 || failed(variant_to_int32(args[0], i))) return DISP_E_TYPEMISMATCH;
        if (i < 0 || size_t(i) >= count) return DISP_E_BADINDEX;
        switch (items) {
            case Items::Connections: {
                auto o = make(Kind::Connection);
                o->con = uint32_t(i);
                out = Variant::object(o);
                break;
            }
            case Items::Sessions: {
                auto o = make(Kind::Session);
                o->ses = uint32_t(i);
                out = Variant::object(o);
                break;
            }
            case Items::Windows: out = Variant::object(element_object(s->windows[size_t(i)].id)); break;
            case Items::Children: out = Variant::object(element_object(el->children[size_t(i)].id)); break;
            case Items::Entries: {
                auto o = make(Kind::Entry);
                o->id = id;
                o->index = uint32_t(i);
                out = Variant::object(o);
                break;
            }
            case Items::Columns: out = Variant::text(el->columns[size_t(i)].first); break;
        }
        return S_OK;
    }

    HRESULT element_call(SimSapRotEntry& e, std::string_view m, bool method, bool get,
                         const std::vector<Variant>& args, Variant& out) {
        SimSapElement* el = element(e);
        if (!el) return DISP_E_EXCEPTION;  // the screen no longer holds it
        if (listed(el->refuse, m)) return DISP_E_EXCEPTION;
        auto text = [&](const std::string& s) {
            out = Variant::text(s);
            return S_OK;
        };
        auto number = [&](int32_t n) {
            out = Variant::int32(n);
            return S_OK;
        };
        auto ran = [&](std::string_view what) {
            desktop_.note_sap(std::string(what) + " " + el->id);
            return S_OK;
        };
        if (same_ascii(m, "SetFocus")) return method ? ran("SetFocus") : DISP_E_MEMBERNOTFOUND;
        if (same_ascii(m, "Press")) return method ? ran("Press") : DISP_E_MEMBERNOTFOUND;
        if (same_ascii(m, "DoubleClick")) return method ? ran("DoubleClick") : DISP_E_MEMBERNOTFOUND;
        if (same_ascii(m, "Select")) {
            if (!method) return DISP_E_MEMBERNOTFOUND;
            if (el->type == "GuiRadioButton") choose_radio(e, *el);
            return ran("Select");
        }
        if (same_ascii(m, "GetDisplayedColumnTitle") || same_ascii(m, "GetCellValue")) {
            if (!method) return DISP_E_MEMBERNOTFOUND;
            // IDispatch order: the column name comes first (it is the last
            // parameter).
            if (args.empty() || args[0].type != Variant::Type::Bstr) return DISP_E_TYPEMISMATCH;
            const auto column = std::find_if(el->columns.begin(), el->columns.end(),
                                             [&](const auto& c) { return c.first == args[0].bstr; });
            if (column == el->columns.end()) return DISP_E_EXCEPTION;
            if (same_ascii(m, "GetDisplayedColumnTitle")) return text(column->second);
            int32_t row = 0;
            if (args.size() != 2 || failed(variant_to_int32(args[1], row))) return DISP_E_TYPEMISMATCH;
            const size_t col = size_t(column - el->columns.begin());
            if (row < 0 || size_t(row) >= el->rows.size()) return DISP_E_EXCEPTION;
            return text(col < el->rows[size_t(row)].size() ? el->rows[size_t(row)][col] : std::string());
        }
        if (!get) return DISP_E_MEMBERNOTFOUND;
        if (listed(el->unreadable, m)) return DISP_E_EXCEPTION;
        if (same_ascii(m, "Id")) return text(el->id);
        if (same_ascii(m, "Type")) return text(el->type);
        if (same_ascii(m, "SubType")) return text(el->subtype);
        if (same_ascii(m, "Name")) return text(el->name);
        if (same_ascii(m, "Text")) return text(el->text);
        if (same_ascii(m, "Tooltip")) return text(el->tooltip);
        if (same_ascii(m, "Key")) return text(el->key);
        if (same_ascii(m, "ContainerType")) {
            out = Variant::flag(!el->children.empty());
            return S_OK;
        }
        if (same_ascii(m, "Changeable")) {
            out = Variant::flag(el->changeable);
            return S_OK;
        }
        if (same_ascii(m, "Selected")) {
            if (!el->selected) return DISP_E_EXCEPTION;
            out = Variant::flag(*el->selected);
            return S_OK;
        }
        if (same_ascii(m, "ScreenLeft")) return number(el->x);
        if (same_ascii(m, "ScreenTop")) return number(el->y);
        if (same_ascii(m, "Width")) return number(el->width);
        if (same_ascii(m, "Height")) return number(el->height);
        if (same_ascii(m, "RowCount")) return number(el->row_count.value_or(int32_t(el->rows.size())));
        if (same_ascii(m, "Children")) {
            out = Variant::object(collection(Items::Children));
            return S_OK;
        }
        if (same_ascii(m, "Entries")) {
            out = Variant::object(collection(Items::Entries));
            return S_OK;
        }
        if (same_ascii(m, "ColumnOrder")) {
            out = Variant::object(collection(Items::Columns));
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    HRESULT set(SimSapRotEntry& e, std::string_view m, const Variant& value) {
        if (kind_ != Kind::Element) return DISP_E_MEMBERNOTFOUND;
        SimSapElement* el = element(e);
        if (!el) return DISP_E_EXCEPTION;
        if (listed(el->refuse, m)) return DISP_E_EXCEPTION;
        if (same_ascii(m, "Text")) {
            std::string text;
            if (failed(variant_to_string(value, text))) return DISP_E_TYPEMISMATCH;
            if (!el->changeable) return DISP_E_EXCEPTION;
            el->text = std::move(text);
            desktop_.note_sap("put Text " + el->id);  // the text itself may be a secret
            return S_OK;
        }
        if (same_ascii(m, "Selected")) {
            bool on = false;
            if (failed(variant_to_boolean(value, on))) return DISP_E_TYPEMISMATCH;
            if (!el->changeable) return DISP_E_EXCEPTION;
            if (on && el->type == "GuiRadioButton") choose_radio(e, *el);
            else el->selected = on;
            desktop_.note_sap("put Selected " + el->id + (on ? " true" : " false"));
            return S_OK;
        }
        if (same_ascii(m, "Key")) {
            std::string key;
            if (failed(variant_to_string(value, key))) return DISP_E_TYPEMISMATCH;
            const auto it = std::find_if(el->entries.begin(), el->entries.end(),
                                         [&](const auto& entry) { return entry.first == key; });
            if (it == el->entries.end() || !el->changeable) return DISP_E_EXCEPTION;
            el->key = it->first;
            el->text = it->second;
            desktop_.note_sap("put Key " + el->id + " " + key);
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    // A radio button chosen: the others of its group (its parent) let go.
    void choose_radio(SimSapRotEntry& e, SimSapElement& el) {
        if (SimSapSession* s = session(e))
            if (SimSapElement* parent = parent_of(s->windows, el.id))
                for (auto& sibling : parent->children)
                    if (sibling.type == "GuiRadioButton" && &sibling != &el) sibling.selected = false;
        el.selected = true;
    }

    Desktop& desktop_;
    size_t entry_;
    std::string program_;
    Kind kind_;
};

}  // namespace

HRESULT variant_to_string(const Variant& v, std::string& out) {
    switch (v.type) {
        case Variant::Type::Empty: out.clear(); return S_OK;
        case Variant::Type::Bstr: out = v.bstr; return S_OK;
        case Variant::Type::I4: out = std::to_string(v.i4); return S_OK;
        case Variant::Type::Bool: out = v.boolean ? "True" : "False"; return S_OK;
        case Variant::Type::Dispatch: return DISP_E_TYPEMISMATCH;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT variant_to_int32(const Variant& v, int32_t& out) {
    switch (v.type) {
        case Variant::Type::Empty: out = 0; return S_OK;
        case Variant::Type::I4: out = v.i4; return S_OK;
        case Variant::Type::Bool: out = v.boolean ? -1 : 0; return S_OK;
        case Variant::Type::Bstr: {
            int32_t n = 0;
            const char* end = v.bstr.data() + v.bstr.size();
            auto [p, ec] = std::from_chars(v.bstr.data(), end, n);
            if (ec != std::errc() || p != end) return DISP_E_TYPEMISMATCH;
            out = n;
            return S_OK;
        }
        case Variant::Type::Dispatch: return DISP_E_TYPEMISMATCH;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT variant_to_boolean(const Variant& v, bool& out) {
    switch (v.type) {
        case Variant::Type::Empty: out = false; return S_OK;
        case Variant::Type::Bool: out = v.boolean; return S_OK;
        case Variant::Type::I4: out = v.i4 != 0; return S_OK;
        case Variant::Type::Bstr:
            if (same_ascii(v.bstr, "true")) out = true;
            else if (same_ascii(v.bstr, "false")) out = false;
            else return DISP_E_TYPEMISMATCH;
            return S_OK;
        case Variant::Type::Dispatch: return DISP_E_TYPEMISMATCH;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT co_get_server_pid(const DispatchRef& object, uint32_t& pid) {
    const auto* o = dynamic_cast<const SapObject*>(object.get());
    if (!o) return E_INVALIDARG;
    const pid_t p = o->server_pid();
    if (p <= 0) return RPC_E_SERVER_UNAVAILABLE;
    pid = uint32_t(p);
    return S_OK;
}

HRESULT RunningObjectTable::enum_running(std::vector<Moniker>& out) const {
    out.clear();
    const auto& rot = desktop_.sap().rot;
    for (size_t i = 0; i < rot.size(); ++i)
        if (desktop_.running_pid(rot[i].program)) out.push_back({i});
    return S_OK;
}

HRESULT RunningObjectTable::display_name(const Moniker& moniker, std::string& out) const {
    const auto& rot = desktop_.sap().rot;
    if (moniker.entry >= rot.size()) return E_INVALIDARG;
    out = rot[moniker.entry].name;
    return S_OK;
}

HRESULT RunningObjectTable::get_object(const Moniker& moniker, DispatchRef& out) const {
    const auto& rot = desktop_.sap().rot;
    if (moniker.entry >= rot.size() || !desktop_.running_pid(rot[moniker.entry].program)) return MK_E_UNAVAILABLE;
    out = std::make_shared<SapObject>(desktop_, moniker.entry, rot[moniker.entry].program, Kind::Root);
    return S_OK;
}

}  // namespace mendrel::platform::desktop
