#include "desktop/query.hpp"


namespace mendrel::desktop {

using namespace json;

Query::Query(const Query& o)
    : role(o.role),
      name(o.name),
      text(o.text),
      automation_id(o.automation_id),
      class_name(o.class_name),
      ocr(o.ocr),
      window(o.window),
      within(o.within ? std::make_unique<Query>(*o.within) : nullptr),
      exact(o.exact) {}

Query& Query::operator=(const Query& o) {
    if (this != &o) *this = Query(o);
    return *this;
}

bool operator==(const Query& a, const Query& b) {
    if (a.role != b.role || a.name != b.name || a.text != b.text || a.automation_id != b.automation_id ||
        a.class_name != b.class_name || a.ocr != b.ocr || a.window != b.window || a.exact != b.exact)
        return false;
    if (!a.within || !b.within) return !a.within && !b.within;
    return *a.within == *b.within;
}

namespace {

// `within`: null or absent is none, anything else a nested query.
struct WithinRule {
    using value_type = std::unique_ptr<Query>;
    static constexpr std::string_view expecting = "struct Query";
    static value_type read(TextReader& r) { return from(r.parse_any()); }
    static value_type from(Json&& v) {
        if (v.is_null()) return nullptr;
        return std::make_unique<Query>(query_from_value(std::move(v)));
    }
    // Only a set `within` is written (the field's default is none).
    static Json to_value(const value_type& v) { return v ? query_to_value(*v) : Json(nullptr); }
    static void write_text(std::string& out, const value_type& v) {
        if (v) write_query(out, *v);
        else out += "null";
    }
};

// The pointer word: a string, or an object whose one key is the word and
// whose value is null or an empty object.
struct PointerRule {
    using value_type = PointerNeed;
    static constexpr std::string_view expecting = "string or map";
    static PointerNeed read(TextReader& r) { return from(r.parse_any()); }
    static PointerNeed from(Json&& v) {
        if (v.is_object() && v.size() == 1) {
            auto& inner = v.begin().value();
            if (inner.is_object() && inner.empty()) inner = nullptr;
        }
        return Word<PointerNeed>::from(std::move(v));
    }
    static void write_text(std::string& out, PointerNeed v) { Word<PointerNeed>::write_text(out, v); }
};

}  // namespace

const RecordDesc<Query>& Query::desc() {
    using Q = Query;
    static const RecordDesc<Q> d{
        "Query",
        {
            field<&Q::role, Opt<Str>>("role", Presence::defaulted),
            field<&Q::name, Opt<Str>>("name", Presence::defaulted),
            field<&Q::text, Opt<Str>>("text", Presence::defaulted),
            field<&Q::automation_id, Opt<Str>>("automationId", Presence::defaulted),
            field<&Q::class_name, Opt<Str>>("className", Presence::defaulted),
            field<&Q::ocr, Opt<Str>>("ocr", Presence::defaulted),
            field<&Q::window, Opt<Str>>("window", Presence::defaulted),
            field<&Q::within, WithinRule>("within", Presence::defaulted),
            field<&Q::exact, Bool>("exact", Presence::defaulted),
        },
        Unknown::skip,
    };
    return d;
}

Query query_from_value(Json value) { return record_from_value(std::move(value), Query::desc()); }

json::Json query_to_value(const Query& q) { return record_to_value(q, Query::desc()); }

void write_query(std::string& out, const Query& q) { write_record_text(out, q, Query::desc()); }

const RecordDesc<Need>& Need::desc() {
    static const RecordDesc<Need> d{
        "Need",
        {
            field<&Need::enabled, Bool>("enabled", Presence::defaulted),
            field<&Need::editable, Bool>("editable", Presence::defaulted),
            field<&Need::pointer, PointerRule>("pointer", Presence::defaulted, Write::always),
        },
        Unknown::skip,
    };
    return d;
}

Need need_from_value(Json value) {
    if (value.is_array() && value.size() > 3) throw invalid_length(value.size(), "3 elements in sequence");
    return record_from_value(std::move(value), Need::desc());
}

void write_need(std::string& out, const Need& need) { write_record_text(out, need, Need::desc()); }

}  // namespace mendrel::desktop
