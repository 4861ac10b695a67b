#pragma once
// Launching the desktop worker as the desktop engine's setting says: in the
// agent's own session, or in the interactive session of the configured
// desktop user after the checks that session must pass.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "desktop/client.hpp"
#include "platform/path.hpp"

namespace mendrel::desktop {

// How the desktop worker is launched, which is how the desktop is reached.
struct WorkerLaunch {
    // In the interactive session of the configured desktop user.
    struct User {
        std::string name;  // desktop_user as configured
        bool allow_admin = false;
    };
    // As a plain child in the agent's own session.
    struct Console {
        bool paired = false;
    };
    // No desktop, for this reason.
    struct Unavailable {
        std::string reason;
    };
    std::variant<User, Console, Unavailable> kind = Unavailable{"desktop_user is not set in agent.toml"};

    bool unavailable() const { return std::holds_alternative<Unavailable>(kind); }
};

// "desktop_user {} is an administrator; ..." for the account text.
std::string format_desktop_user(std::string_view user);

// A started worker (hello answered, protocol 5) or the error text. `kept`
// is the desktop's kept line mask (client.hpp), which the worker begins
// with and keeps up to date.
boost::asio::awaitable<Result<std::shared_ptr<WorkerClient>, std::string>> launch_worker(
    const WorkerLaunch& launch, std::shared_ptr<KeptLineMask> kept);

// The desktop user's session: refusals before any process (not logged on,
// not active, the administrator check) read bare; failures of the process
// or the link read "desktop worker: {}".
boost::asio::awaitable<Result<std::shared_ptr<WorkerClient>, std::string>> start_worker_in_session(
    std::string user, bool allow_admin, std::shared_ptr<KeptLineMask> kept);

// Creates the worker in the session and connects to it; its error-stream
// reader hands the session to the console on a detach line.
boost::asio::awaitable<CallResult<std::shared_ptr<WorkerClient>>> spawn_in_session(
    const platform::Path& program, uint32_t session, std::shared_ptr<KeptLineMask> kept);

}  // namespace mendrel::desktop
