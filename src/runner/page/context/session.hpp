#pragma once
// The setup of a context's first page before the run gets it.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/channel.hpp"
#include "runner/cdp/connection.hpp"
#include "runner/page/page.hpp"

namespace mendrel::runner {

// Enables the domains the page layer needs, applies the emulation, turns on
// request interception and paused auto-attach of child targets, lets the
// page run, and (unless `created`) awaits the target-creation reply.
// Returns the error text of the first failure.
boost::asio::awaitable<std::optional<std::string>> init_page_session(
    std::shared_ptr<Page> page, std::shared_ptr<const BrowserSettings> settings, bool created,
    OneShot<CdpResult>::Receiver target_creation);

}  // namespace mendrel::runner
