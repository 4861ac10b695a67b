#pragma once
// The service's shared Chromium until the run-engine record takes over:
// one browser for every browser run, started on first need and again after
// it died, with its status for the check-in.

#include "agent/config.hpp"
#include "agent/service/run_state.hpp"

namespace mendrel::agent {

// The engines of a runner that has no desktop engine: desktop runs report
// that desktop_user is not set.
ServiceEngines make_service_engines(const RunConfig& config);

}  // namespace mendrel::agent
