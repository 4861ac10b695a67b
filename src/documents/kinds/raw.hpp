#pragma once
// The checks shared by the raw readers of layer, route and template
// documents, which take their tables apart key by key: the known-keys check
// and the collector agent kind of the document.

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "documents/kinds/enums.hpp"

namespace mendrel::documents::kinds {

// The table of `value` when it is one whose keys all appear in `allowed`;
// otherwise "expected a table" or "unknown field \"key\"" for the first key
// (in byte order) that is not allowed.
std::variant<const json::Json::object_t*, std::string> check_table_keys(const json::Json& value,
                                                                        std::initializer_list<std::string_view> allowed);

// The `agentKind` of a raw document's `spec` table. The system's own agent
// is refused: Test, Monitor and Usage documents configure it.
std::variant<AgentKind, std::string> read_agent_kind(const json::Json::object_t& spec);

}  // namespace mendrel::documents::kinds
