/*
 * Copies the description out of the value, so the answer does not depend on the value's lifetime.
 */
#include "runner/engines/cdp/remote_object.hpp"

#include "core/json_member.hpp"

namespace mendrel::runner {

std::optional<std::string> remote_object_description(const json::Json& value) {
    if (const std::string* description = json::string_member(value, "description")) return *description;
    return std::nullopt;
}

}  // namespace mendrel::runner
