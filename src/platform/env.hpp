#pragma once
// The process's environment: the one reader of its variables (their names
// are in platform/env_names.hpp).

#include <map>
#include <optional>
#include <string>

namespace mendrel::platform {

// The variable's value; none when unset or not valid UTF-8.
std::optional<std::string> env(const std::string& name);

// The variable's bytes as they are, for a value that need not be UTF-8 (a
// path) or whose reader reports bad UTF-8 itself; none when unset.
std::optional<std::string> env_bytes(const std::string& name);

// The values of the variables whose names begin with `prefix`, by name
// (those not valid UTF-8 left out).
std::map<std::string, std::string> env_with_prefix(const std::string& prefix);

}  // namespace mendrel::platform
