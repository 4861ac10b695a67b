#pragma once
// Launching and closing the headless browser: a fresh locked profile, the
// DevTools pipes, a refusing start-up proxy, the version check and the
// auto-attach to new pages and shared workers.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/path.hpp"
#include "runner/engines/browser/browser_life.hpp"
#include "runner/engines/browser/chromium_path.hpp"
#include "platform/process.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/engines/proxy/upstream_settings.hpp"
#include "core/locked.hpp"
#include "core/task.hpp"

namespace mendrel::runner {

struct BrowserLaunchOptions {
    std::vector<std::string> chromium_args;
    ProxySettings proxy = ProxySettings::direct();
    // The configured executable; absent means the usual search.
    std::optional<platform::Path> chromium;
    bool headed = false;
    bool no_sandbox = false;
    bool local_service = false;
    // Where tests keep the browser's folders; unset, agent_temp_dir's
    // folder for `local_service`.
    std::optional<platform::Path> temp_dir;
};

// The last lines of the browser's standard error (at most 20).
class StderrTail {
public:
    void push(std::string line);
    std::string joined() const;

private:
    Locked<std::deque<std::string>> lines_;
};

// A launched browser. Releasing it ends it (see end()), then releases the
// connection and stops the refusing listener.
struct BrowserProcess {
    std::shared_ptr<CdpConnection> connection;
    platform::ChildProcess process;
    platform::Path profile_dir;
    platform::Path files_dir;
    // Chromium's singleton folder, as the profile linked to it once the
    // browser had answered: removed with the profile even when the link is
    // gone by then.
    std::optional<platform::Path> socket_dir;
    platform::UniqueFd lock_file;
    AbortOnDrop refusing_listener;
    // Ends when the process ends, whoever ended it; the runs on this
    // browser follow it.
    std::shared_ptr<const BrowserLife> life = std::make_shared<BrowserLife>();
    AbortOnDrop exit_watch;
    std::string version;
    std::shared_ptr<const ProxySettings> proxy;
    bool local_service = false;
    BrowserKind kind = BrowserKind::Chromium;
    uint16_t refusing_port = 0;

    BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;
    ~BrowserProcess();

    // Ends the browser now, whoever still holds it: kills its process
    // group, closes the profile's lock file and starts the removal of both
    // folders. Its users' commands then fail as closed. Once only; safe
    // from any thread.
    void end();

private:
    std::once_flag ended_;
};

// Ends every browser this process still has (see BrowserProcess::end), and
// waits, at most `limit`, until their folders are gone. For the end of a
// process whose tasks may still hold a browser.
void end_all_browsers(std::chrono::milliseconds limit);

// Starts the browser. Throws mendrel::Error with the launch's messages.
boost::asio::awaitable<std::unique_ptr<BrowserProcess>> launch_browser(const BrowserLaunchOptions& options);

// Asks the browser to close, waits for it briefly, then releases it.
// Never fails.
boost::asio::awaitable<void> close_browser(std::unique_ptr<BrowserProcess> browser);

// How long close_browser waits, from the moment it sends "Browser.close",
// for the answer and then for the process to exit; a browser still running
// then is killed. After the kill, how long it waits for the connection's
// reader to see the pipe end. Both together keep `test run` within 2 s of
// its run's end.
inline constexpr std::chrono::milliseconds kCloseExitLimit{1200};
inline constexpr std::chrono::milliseconds kCloseReaderWait{300};

// The browser's switches after the two pipe switches, in their order: the
// profile, the fixed set, the caller's, the refusing proxy on
// `refusing_port` and the first page: "about:blank" when headed, else
// "--no-startup-window".
std::vector<std::string> browser_switches(const BrowserLaunchOptions& options, const platform::Path& profile_dir,
                                          uint16_t refusing_port);

// Writes the profile's "Local State".
void write_browser_local_state(const platform::Path& profile_dir);

// The answer of the refusing listener.
inline constexpr std::string_view kForbiddenAnswer =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
boost::asio::awaitable<void> run_refusing_listener(boost::asio::ip::tcp::acceptor acceptor);

}  // namespace mendrel::runner
