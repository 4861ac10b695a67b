#pragma once
// How exploration sessions end: the steps every end shares (the session
// closed under its lock, then, for a desktop session, the desktop cleaned
// and handed back) and the sweep that ends idle, expired and crashed
// sessions at the start of each poll cycle.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/live/live_relay.hpp"
#include "agent/run_engines/engines.hpp"
#include "core/uuid.hpp"
#include "runner/api/explore.hpp"

namespace mendrel::agent {

// The cleanup after a desktop session, through the engine: its report lines; a note when no
// worker could be had; nothing without a desktop engine. Never fails.
boost::asio::awaitable<std::vector<std::string>> clean_after_session(Engines& engines);

// Cleans the desktop after a desktop session (its notes logged in one
// line), then lets the lease go: the desktop stays held until the cleanup
// has finished.
boost::asio::awaitable<void> release_session_desktop(Engines& engines, DesktopHold lease);

// Waits for the session's lock, closes the session and releases the lock.
boost::asio::awaitable<void> close_locked_session(runner::ExploreSessionSlot& slot);

}  // namespace mendrel::agent
