#pragma once
// Whether this machine has a desktop for the desktop commands and tests: on
// Linux the simulated one, described by a file.

#include <optional>
#include <string>

namespace mendrel::platform::desktop {

// Why a desktop command or a desktop test has no desktop to work on: no
// description file is set up (MENDREL_SIM_DESKTOP names none that exists,
// and there is none in the system root). None when there is one. Looks
// only: nothing is created.
std::optional<std::string> missing_desktop_text();

}  // namespace mendrel::platform::desktop
