/*
 * Gives the raw readers a checked table to look keys up in and the agent kind of its spec, with
 * the std::string alternative of each returned variant holding the error message.
 */
#include "documents/kinds/raw.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/quote.hpp"

namespace mendrel::documents::kinds {

std::variant<const json::Json::object_t*, std::string> check_table_keys(const json::Json& value,
                                                                        std::initializer_list<std::string_view> allowed) {
    if (!value.is_object()) return std::string("expected a table");
    const auto& table = value.get_ref<const json::Json::object_t&>();
    for (const auto& [key, _] : table)
        if (std::find(allowed.begin(), allowed.end(), std::string_view(key)) == allowed.end())
            return fmt::format("unknown field {}", quote_text(key));
    // Points into value without copying, so it must not be used after value is changed or
    // destroyed.
    return &table;
}

std::variant<AgentKind, std::string> read_agent_kind(const json::Json::object_t& spec) {
    auto it = spec.find("agentKind");
    if (it == spec.end() || !it->second.is_string()) return std::string("missing agentKind");
    auto kind = parse_agent_kind(it->second.get_ref<const std::string&>());
    // When parsing fails get_if gives null, the test is skipped, and the parser's own result is
    // returned.
    if (auto* kind_value = std::get_if<AgentKind>(&kind); kind_value && *kind_value == AgentKind::mendrel_agent)
        return std::string("agentKind mendrel-agent is configured by Test, Monitor and Usage objects");
    return kind;
}

}  // namespace mendrel::documents::kinds
