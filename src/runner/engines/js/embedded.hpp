#pragma once
// The JavaScript files of src/runner/engines/js, embedded at build time.

#include <string_view>

namespace mendrel::embedded {

// The text of the embedded file with that name ("script_bootstrap.js");
// empty when there is none.
std::string_view js_file(std::string_view name);

}  // namespace mendrel::embedded
