#pragma once
// The description a DevTools remote object carries ("Map(2)", ...).

#include <optional>
#include <string>

#include "core/json.hpp"

namespace mendrel::runner {

// The text of the object's "description" member; nothing when the value is
// not an object or the member is missing or not a text.
std::optional<std::string> remote_object_description(const json::Json& value);

}  // namespace mendrel::runner
