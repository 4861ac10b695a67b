#pragma once
// The element query and the readiness need of the worker protocol: how the
// agent writes them into a request line and how the worker reads them back.

#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/record.hpp"
#include "desktop/words.hpp"

namespace mendrel::desktop {

struct Query {
    std::optional<std::string> role;
    std::optional<std::string> name;
    std::optional<std::string> text;
    std::optional<std::string> automation_id;  // automationId
    std::optional<std::string> class_name;     // className
    std::optional<std::string> ocr;
    std::optional<std::string> window;
    std::unique_ptr<Query> within;  // narrows the search to a container
    bool exact = false;

    Query() = default;
    Query(const Query& other);
    Query& operator=(const Query& other);
    Query(Query&&) noexcept = default;
    Query& operator=(Query&&) noexcept = default;

    // Object (keys ignored when unknown) or array in field order.
    static const json::RecordDesc<Query>& desc();
};
bool operator==(const Query& a, const Query& b);

// The query as an object with the worker link's member names: unset fields
// and a false `exact` are left out; `within` nests to any depth.
json::Json query_to_value(const Query& query);
// The request-line form: members in field order, unset ones left out.
void write_query(std::string& out, const Query& query);
Query query_from_value(json::Json value);

enum class PointerNeed { no, always, click, wheel };

struct Need {
    bool enabled = false;
    bool editable = false;
    PointerNeed pointer = PointerNeed::no;

    static const json::RecordDesc<Need>& desc();
    bool operator==(const Need&) const = default;
};
// {"enabled":true,"editable":true,"pointer":"click"}, flags only when set.
void write_need(std::string& out, const Need& need);
Need need_from_value(json::Json value);

// Value rules of the two records, for the fields that hold them.
struct QueryRule {
    using value_type = Query;
    static constexpr std::string_view expecting = "struct Query";
    static Query read(json::TextReader& r) { return from(r.parse_any()); }
    static Query from(json::Json&& v) { return query_from_value(std::move(v)); }
    static void write_text(std::string& out, const Query& v) { write_query(out, v); }
};
struct NeedRule {
    using value_type = Need;
    static constexpr std::string_view expecting = "struct Need";
    static Need read(json::TextReader& r) { return from(r.parse_any()); }
    static Need from(json::Json&& v) { return need_from_value(std::move(v)); }
    static void write_text(std::string& out, const Need& v) { write_need(out, v); }
};

}  // namespace mendrel::desktop

DESKTOP_WORDS(mendrel::desktop::PointerNeed, "no", "always", "click", "wheel")
