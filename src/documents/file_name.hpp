#pragma once
// The rule for the names of a test's files and of the files a script makes.

#include <optional>
#include <string>
#include <string_view>

namespace mendrel::documents {

// None when the name is acceptable, else the one message of the first rule
// it breaks.
std::optional<std::string> check_file_name(std::string_view name);

}  // namespace mendrel::documents
