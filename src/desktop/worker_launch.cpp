#include "desktop/worker_launch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/path.hpp"
#include "platform/simulated/sessions.hpp"

namespace mendrel::desktop {

namespace asio = boost::asio;
using Launched = Result<std::shared_ptr<WorkerClient>, std::string>;

std::string format_desktop_user(std::string_view user) {
    return fmt::format(
        "desktop_user {} is an administrator; desktop tests need an account without administrator rights "
        "(allow_admin_desktop_user = true runs them anyway, and the runner then receives no secret values)",
        user);
}

namespace {

std::optional<std::string> own_exe(platform::Path& out) {
    try {
        out = platform::current_exe();
        return std::nullopt;
    } catch (const std::system_error& e) {  // what finding the program failed with
        return platform::os_error_text(e.code());
    }
}

}  // namespace

asio::awaitable<Launched> launch_worker(const WorkerLaunch& launch, std::shared_ptr<KeptLineMask> kept) {
    if (auto* u = std::get_if<WorkerLaunch::Unavailable>(&launch.kind)) co_return u->reason;
    if (auto* own = std::get_if<WorkerLaunch::Console>(&launch.kind)) {
        platform::Path exe;
        if (auto failure = own_exe(exe)) co_return *failure;
        auto started = co_await start_worker(exe, own->paired, std::move(kept));
        if (!started.ok()) co_return link_failure_text(started.error());
        co_return std::move(started).value();
    }
    const auto& user = std::get<WorkerLaunch::User>(launch.kind);
    co_return co_await start_worker_in_session(user.name, user.allow_admin, std::move(kept));
}

asio::awaitable<Launched> start_worker_in_session(std::string user, bool allow_admin,
                                                  std::shared_ptr<KeptLineMask> kept) {
    auto session = platform::find_user_session(user);
    if (!session) co_return fmt::format("{} is not logged on; desktop tests need its session (autologon)", user);
    if (session->state != platform::SessionState::Active)
        co_return fmt::format("the session of {} is not active ({})", user, platform::state_text(session->state));
    auto admin = platform::query_user_token(session->id);
    if (auto* failure = std::get_if<std::string>(&admin))
        co_return fmt::format("checking whether {} is an administrator: {}", user, *failure);
    if (std::get<bool>(admin) && !allow_admin) co_return format_desktop_user(user);
    platform::Path exe;
    if (auto failure = own_exe(exe)) co_return *failure;
    auto started = co_await spawn_in_session(exe, session->id, std::move(kept));
    if (!started.ok()) co_return link_failure_text(started.error());
    co_return std::move(started).value();
}

asio::awaitable<CallResult<std::shared_ptr<WorkerClient>>> spawn_in_session(const platform::Path& program,
                                                                           uint32_t session,
                                                                           std::shared_ptr<KeptLineMask> kept) {
    if (!kept) kept = std::make_shared<KeptLineMask>();
    platform::SpawnedProcess spawned;
    try {
        spawned = platform::spawn_in_session_process(session, program.string(), {"desktop-worker"});
    } catch (const std::system_error& e) {
        co_return CallError::worker(
            fmt::format("starting the worker in session {}: {}", session, platform::os_error_text(e.code())));
    }
    StderrShares shares{nullptr, std::make_shared<std::atomic<bool>>(false), std::make_shared<DesktopStateCell>(),
                        spawn_console_detach(session), first_line_mask(*kept)};
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, read_worker_stderr(std::move(spawned.stderr_read), shares), asio::detached);
    std::unique_ptr<ProcessHolder> holder = std::make_unique<ChildHolder>(std::move(spawned.process));
    auto connected = co_await WorkerClient::connect(std::move(spawned.stdin_write), std::move(spawned.stdout_read),
                                                    std::move(holder), std::move(kept));
    if (!connected.ok()) co_return std::move(connected).error();
    auto client = std::move(connected).value();
    client->share_with_stderr(
        StderrShares{nullptr, shares.console_detach, shares.desktop_state, nullptr, shares.line_mask});
    co_return client;
}

}  // namespace mendrel::desktop
