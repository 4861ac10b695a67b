#include "desktop/query.hpp"

namespace mendrel::desktop {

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

json::Json query_to_value(const Query& q) {
    json::Json out = json::Json::object();
    auto put = [&](const char* key, const std::optional<std::string>& v) {
        if (v) out[key] = *v;
    };
    put("role", q.role);
    put("name", q.name);
    put("text", q.text);
    put("automationId", q.automation_id);
    put("className", q.class_name);
    put("ocr", q.ocr);
    put("window", q.window);
    if (q.within) out["within"] = query_to_value(*q.within);
    if (q.exact) out["exact"] = true;
    return out;
}

}  // namespace mendrel::desktop
