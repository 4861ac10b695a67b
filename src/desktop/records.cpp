#include "desktop/records.hpp"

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

Element element_from_value(Json value) { return record_from_value(std::move(value), Element::desc()); }
Window window_from_value(Json value) { return record_from_value(std::move(value), Window::desc()); }
Image image_from_value(Json value) { return record_from_value(std::move(value), Image::desc()); }
TableData table_data_from_value(Json value) { return record_from_value(std::move(value), TableData::desc()); }

}  // namespace mendrel::desktop
