#pragma once
// The setup of a context's first page before the run gets it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/channel.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/surfaces/page/page.hpp"

namespace mendrel::runner {

// What the target-creation task yields: the reply to Target.createTarget,
// or the text of the task's failure when it broke off.
using TargetCreation = std::variant<CdpResult, std::string>;

// Starts `creation` as a task of its own. Its outcome goes to `seen` first
// and then to the handle returned, also when the task breaks off.
OneShot<TargetCreation>::Receiver spawn_target_creation(const boost::asio::any_io_executor& executor,
                                                        boost::asio::awaitable<CdpResult> creation,
                                                        std::function<void(const TargetCreation&)> seen);

// Enables the domains the page layer needs, applies the emulation, turns on
// request interception and paused auto-attach of child targets, lets the
// page run, and (unless `created`) awaits the target-creation outcome.
// Returns the error text of the first failure.
boost::asio::awaitable<std::optional<std::string>> init_page_session(
    std::shared_ptr<Page> page, std::shared_ptr<const BrowserSettings> settings, bool created,
    OneShot<TargetCreation>::Receiver target_creation);

}  // namespace mendrel::runner
