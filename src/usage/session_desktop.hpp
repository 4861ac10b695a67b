#pragma once
// The sampler's view of the user's session on the platform's desktop: the
// window in front with its process and image path, the windows it hosts,
// the address bar of a browser window, and the time of the last input.

#include <memory>

#include "platform/path.hpp"
#include "usage/sampler.hpp"

namespace mendrel::usage {

// Reads the desktop description at `path` again whenever it changed; an
// unreadable version keeps the last one read (none read yet: every call
// fails).
std::shared_ptr<DesktopView> session_desktop(platform::Path path);

}  // namespace mendrel::usage
