#pragma once
// Serving one request of the worker link.

#include "desktop/protocol.hpp"
#include "desktop/ui/worker_state.hpp"

namespace mendrel::desktop {

Outcome serve_request(WorkerState& state, Op&& op);

}  // namespace mendrel::desktop
