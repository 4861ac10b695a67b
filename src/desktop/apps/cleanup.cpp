#include "desktop/apps/cleanup.hpp"

namespace mendrel::desktop {

Answer<Cleaned> clean_worker_desktop(WorkerState&, std::optional<int64_t>, const std::vector<std::string>&) {
    return Failure::error("the desktop cleanup is not available in this build");
}

}  // namespace mendrel::desktop
