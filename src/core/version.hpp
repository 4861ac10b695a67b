#pragma once
// This build's version: the project's version as the build gives it.

#include <string_view>

namespace mendrel {

// "major.minor.patch": what --version shows, the check-ins and the desktop
// worker's hello carry, and the user agent names.
std::string_view agent_version();

}  // namespace mendrel
