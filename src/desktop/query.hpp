#pragma once
// The desktop selector of the worker protocol and its JSON value form.

#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"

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
};

// The query as an object with the worker link's member names: unset fields
// and a false `exact` are left out; `within` nests to any depth.
json::Json query_to_value(const Query& query);

}  // namespace mendrel::desktop
