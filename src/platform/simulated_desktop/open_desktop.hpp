#pragma once
// The one place that picks the desktop implementation for this platform.

#include <memory>

#include "platform/simulated_desktop/desktop.hpp"

namespace mendrel::platform::desktop {

// The session's desktop. Throws mendrel::Error "{where}: {message}" when it
// cannot be had (for the simulated desktop: its description unreadable).
std::unique_ptr<Desktop> open_desktop();

}  // namespace mendrel::platform::desktop
