#pragma once
// The desktop cleanup after a run.

#include <optional>
#include <string>
#include <vector>

#include "desktop/worker/element_table.hpp"

namespace mendrel::desktop {

Answer<Cleaned> clean_worker_desktop(WorkerState& state, std::optional<int64_t> since_ms,
                                     const std::vector<std::string>& spare);

}  // namespace mendrel::desktop
