#include "platform/simulated_desktop/open_desktop.hpp"

#include "platform/simulated_desktop/sim_desktop.hpp"

namespace mendrel::platform::desktop {

std::unique_ptr<Desktop> open_desktop() { return std::make_unique<SimDesktop>(description_path()); }

}  // namespace mendrel::platform::desktop
