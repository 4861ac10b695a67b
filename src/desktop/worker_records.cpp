#include "desktop/worker_records.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace mendrel::desktop {

using namespace json;

const RecordDesc<Rect>& Rect::desc() {
    static const RecordDesc<Rect> d{
        "Rect",
        {
            field<&Rect::x, I32>("x", Presence::required),
            field<&Rect::y, I32>("y", Presence::required),
            field<&Rect::width, I32>("width", Presence::required),
            field<&Rect::height, I32>("height", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

const RecordDesc<Screen>& Screen::desc() {
    static const RecordDesc<Screen> d{
        "Screen",
        {
            field<&Screen::width, U32>("width", Presence::required),
            field<&Screen::height, U32>("height", Presence::required),
            field<&Screen::scale, U32>("scale", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

const RecordDesc<Hello>& Hello::desc() {
    using T = Hello;
    static const RecordDesc<T> d{
        "Hello",
        {
            field<&T::protocol, U32>("protocol", Presence::required),
            field<&T::version, Str>("version", Presence::required),
            field<&T::session, U32>("session", Presence::required),
            field<&T::user, Str>("user", Presence::required),
            field<&T::interactive, Bool>("interactive", Presence::required),
            field<&T::screen, Nested<Rect>>("screen", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

const RecordDesc<DesktopNow>& DesktopNow::desc() {
    using T = DesktopNow;
    static const RecordDesc<T> d{
        "DesktopNow",
        {
            field<&T::usable, Word<Usable>>("usable", Presence::required),
            field<&T::session, U32>("session", Presence::required),
            field<&T::user, Str>("user", Presence::required),
            field<&T::screen, Nested<Screen>>("screen", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

const RecordDesc<Interruption>& Interruption::desc() {
    using T = Interruption;
    static const RecordDesc<T> d{
        "Interruption",
        {
            field<&T::what, Word<Interrupt>>("what", Presence::required),
            field<&T::at_ms, Int<int64_t>>("at_ms", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

const RecordDesc<Watched>& Watched::desc() {
    static const RecordDesc<Watched> d{
        "Watched",
        {field<&Watched::interrupted, ListOf<Nested<Interruption>>>("interrupted", Presence::defaulted)},
        Unknown::skip,
    };
    return d;
}

const RecordDesc<Element>& Element::desc() {
    static const RecordDesc<Element> d{
        "Element",
        {
            field<&Element::id, U32>("id", Presence::required),
            field<&Element::role, Str>("role", Presence::required),
            field<&Element::name, Str>("name", Presence::required),
            field<&Element::automation_id, Str>("automationId", Presence::defaulted),
            field<&Element::class_name, Str>("className", Presence::defaulted),
            field<&Element::value, Opt<Str>>("value", Presence::defaulted),
            field<&Element::visible, Bool>("visible", Presence::required),
            field<&Element::enabled, Bool>("enabled", Presence::required),
            field<&Element::bounds, Nested<Rect>>("bounds", Presence::required),
            field<&Element::window, Str>("window", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

const RecordDesc<Node>& Node::desc() {
    static const RecordDesc<Node> d{
        "Node",
        {
            field<&Node::role, Str>("role", Presence::required),
            field<&Node::name, Opt<Str>>("name", Presence::defaulted),
            field<&Node::value, Opt<Str>>("value", Presence::defaulted),
            field<&Node::automation_id, Opt<Str>>("automationId", Presence::defaulted),
            field<&Node::checked, Opt<Str>>("checked", Presence::defaulted),
            field<&Node::disabled, Opt<Bool>>("disabled", Presence::defaulted),
            field<&Node::expanded, Opt<Bool>>("expanded", Presence::defaulted),
            field<&Node::focused, Opt<Bool>>("focused", Presence::defaulted),
            field<&Node::selected, Opt<Bool>>("selected", Presence::defaulted),
            field<&Node::children, ListOf<Nested<Node>>>("children", Presence::defaulted),
        },
        Unknown::skip,
    };
    return d;
}

const RecordDesc<Window>& Window::desc() {
    static const RecordDesc<Window> d{
        "Window",
        {
            field<&Window::title, Str>("title", Presence::required),
            field<&Window::process_id, U32>("process_id", Presence::required),
            field<&Window::process, Str>("process", Presence::required),
            field<&Window::bounds, Nested<Rect>>("bounds", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

const RecordDesc<App>& App::desc() {
    static const RecordDesc<App> d{
        "App",
        {
            field<&App::name, Str>("name", Presence::required),
            field<&App::title, Str>("title", Presence::required),
            field<&App::aliases, ListOf<Str>>("aliases", Presence::required),
            field<&App::kind, Str>("kind", Presence::required),
            field<&App::target, Str>("target", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

const RecordDesc<TableData>& TableData::desc() {
    static const RecordDesc<TableData> d{
        "TableData",
        {
            field<&TableData::headers, ListOf<Str>>("headers", Presence::required),
            field<&TableData::rows, ListOf<ListOf<Str>>>("rows", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

const RecordDesc<Image>& Image::desc() {
    static const RecordDesc<Image> d{
        "Image",
        {
            field<&Image::data, Str>("data", Presence::required),
            field<&Image::media_type, Str>("media_type", Presence::required),
            field<&Image::width, U32>("width", Presence::required),
            field<&Image::height, U32>("height", Presence::required),
            field<&Image::title, Opt<Str>>("title", Presence::defaulted),
        },
        Unknown::skip,
    };
    return d;
}

const RecordDesc<Cleaned>& Cleaned::desc() {
    using T = Cleaned;
    static const RecordDesc<T> d{
        "Cleaned",
        {
            field<&T::ended, ListOf<Str>>("ended", Presence::defaulted),
            field<&T::closed, ListOf<Str>>("closed", Presence::defaulted),
            field<&T::clipboard, Bool>("clipboard", Presence::defaulted),
            field<&T::history, Bool>("history", Presence::defaulted),
            field<&T::released, ListOf<Str>>("released", Presence::defaulted),
            field<&T::toggled, ListOf<Str>>("toggled", Presence::defaulted),
            field<&T::layout, Opt<Str>>("layout", Presence::optional),
            field<&T::unloaded, ListOf<Str>>("unloaded", Presence::defaulted),
            field<&T::left, ListOf<Str>>("left", Presence::defaulted),
            field<&T::kept, ListOf<Str>>("kept", Presence::defaulted),
            field<&T::ms, U64>("ms", Presence::defaulted),
        },
        Unknown::skip,
    };
    return d;
}

Element element_from_value(Json value) { return from_content<Element>(std::move(value)); }
Window window_from_value(Json value) { return from_content<Window>(std::move(value)); }
Image image_from_value(Json value) { return from_content<Image>(std::move(value)); }
std::vector<App> read_app_list(Json value) { return ListOf<Nested<App>>::from(std::move(value)); }
Usable session_state_from_name(std::string_view word) { return word_or_fail<Usable>(word); }
Interrupt interrupt_kind_from_name(std::string_view word) { return word_or_fail<Interrupt>(word); }

// ---------------------------------------------------------------------------
// Writing

namespace {

Json texts(const std::vector<std::string>& list) { return Json(list); }

}  // namespace

Json to_value(const Rect& r) { return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

Json to_value(const Screen& s) { return Json{{"width", s.width}, {"height", s.height}, {"scale", s.scale}}; }

Json to_value(const Hello& h) {
    return Json{{"protocol", h.protocol}, {"version", h.version},         {"session", h.session},
                {"user", h.user},         {"interactive", h.interactive}, {"screen", to_value(h.screen)}};
}

Json to_value(const DesktopNow& d) {
    return Json{{"usable", std::string(word_of(d.usable))},
                {"session", d.session},
                {"user", d.user},
                {"screen", to_value(d.screen)}};
}

Json to_value(const Interruption& i) {
    return Json{{"what", std::string(word_of(i.what))}, {"at_ms", i.at_ms}};
}

Json to_value(const Watched& w) {
    Json list = Json::array();
    for (const auto& i : w.interrupted) list.push_back(to_value(i));
    return Json{{"interrupted", std::move(list)}};
}

Json to_value(const Element& e) {
    Json out = Json::object();
    out["id"] = e.id;
    out["role"] = e.role;
    out["name"] = e.name;
    if (!e.automation_id.empty()) out["automationId"] = e.automation_id;
    if (!e.class_name.empty()) out["className"] = e.class_name;
    if (e.value) out["value"] = *e.value;
    out["visible"] = e.visible;
    out["enabled"] = e.enabled;
    out["bounds"] = to_value(e.bounds);
    out["window"] = e.window;
    return out;
}

Json to_value(const Node& n) {
    Json out = Json::object();
    out["role"] = n.role;
    if (n.name && !n.name->empty()) out["name"] = *n.name;
    if (n.value) out["value"] = *n.value;
    if (n.automation_id) out["automationId"] = *n.automation_id;
    if (n.checked) out["checked"] = *n.checked;
    if (n.disabled.value_or(false)) out["disabled"] = true;
    if (n.expanded) out["expanded"] = *n.expanded;
    if (n.focused.value_or(false)) out["focused"] = true;
    if (n.selected.value_or(false)) out["selected"] = true;
    if (!n.children.empty()) {
        Json kids = Json::array();
        for (const auto& c : n.children) kids.push_back(to_value(c));
        out["children"] = std::move(kids);
    }
    return out;
}

Json to_value(const Window& w) {
    return Json{{"title", w.title}, {"process_id", w.process_id}, {"process", w.process}, {"bounds", to_value(w.bounds)}};
}

Json to_value(const App& a) {
    return Json{{"name", a.name}, {"title", a.title}, {"aliases", texts(a.aliases)}, {"kind", a.kind}, {"target", a.target}};
}

Json to_value(const TableData& t) {
    Json rows = Json::array();
    for (const auto& r : t.rows) rows.push_back(texts(r));
    return Json{{"headers", texts(t.headers)}, {"rows", std::move(rows)}};
}

Json to_value(const Image& i) {
    Json out{{"data", i.data}, {"media_type", i.media_type}, {"width", i.width}, {"height", i.height}};
    if (i.title) out["title"] = *i.title;
    return out;
}

Json to_value(const Cleaned& c) {
    Json out = Json::object();
    auto list = [&](const char* key, const std::vector<std::string>& v) {
        if (!v.empty()) out[key] = texts(v);
    };
    list("ended", c.ended);
    list("closed", c.closed);
    if (c.clipboard) out["clipboard"] = true;
    if (c.history) out["history"] = true;
    list("released", c.released);
    list("toggled", c.toggled);
    if (c.layout) out["layout"] = *c.layout;
    list("unloaded", c.unloaded);
    list("left", c.left);
    list("kept", c.kept);
    out["ms"] = c.ms;
    return out;
}

// ---------------------------------------------------------------------------

void offer_interruption(std::vector<Interruption>& list, Interruption seen) {
    for (const auto& i : list)
        if (i.what == seen.what) return;
    list.push_back(seen);
    std::stable_sort(list.begin(), list.end(),
                     [](const Interruption& a, const Interruption& b) { return a.at_ms < b.at_ms; });
}

TableData build_table_data(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows) {
    constexpr size_t kMaxColumns = 50;
    constexpr size_t kMaxRows = 500;
    TableData out;
    if (headers.size() > kMaxColumns) headers.resize(kMaxColumns);
    out.headers = std::move(headers);
    for (auto& row : rows) {
        if (out.rows.size() >= kMaxRows) break;
        if (row.size() > kMaxColumns) row.resize(kMaxColumns);
        if (std::all_of(row.begin(), row.end(), [](const std::string& c) { return c.empty(); })) continue;
        if (!out.headers.empty() && row.size() < out.headers.size()) row.resize(out.headers.size());
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace mendrel::desktop
