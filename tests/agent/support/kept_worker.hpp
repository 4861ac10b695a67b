#pragma once
// Ends the desktop worker a test's engines keep, once the slot's lock is
// had: a status check on the runtime may hold it a moment, and a worker
// left in the slot would outlive the test.

#include "agent/run_engines/engines.hpp"
#include "desktop/client.hpp"
#include "support/runtime.hpp"

namespace mendrel::test {

inline void end_kept_worker(Runtime& rt, agent::Engines& engines) {
    if (auto worker = rt.run(engines.take_kept_worker())) desktop::end_worker(*worker);
}

}  // namespace mendrel::test
