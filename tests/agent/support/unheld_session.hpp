#pragma once
// A test's look at an exploration session between requests: through its
// lock, taken and let go at once. Throws when someone holds the lock.

#include "runner/api/explore.hpp"

namespace mendrel::test {

inline runner::ExploreSession& unheld(runner::ExploreSessionSlot& slot) { return *slot.try_lock().value(); }

}  // namespace mendrel::test
