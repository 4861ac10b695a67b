#pragma once
// A run's own browser context inside the shared browser: its guard proxy,
// permissions, cookies, download folder, event pump and page 0, and the
// orderly close that takes it all down again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "platform/path.hpp"
#include "runner/engines/browser/browser.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/surfaces/page/context/event_pump.hpp"
#include "runner/engines/files/run_files.hpp"
#include "runner/surfaces/page/context/pages.hpp"
#include "runner/engines/proxy/guard_proxy.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "core/task.hpp"
#include "platform/pid.hpp"

namespace mendrel::runner {

// How long the close waits for each of its DevTools commands.
inline constexpr Clock::duration kCloseCommandLimit = std::chrono::seconds(5);

// The case's page and download bounds as a context needs them.
struct ContextBounds {
    uint64_t max_pages = 1;
    uint64_t max_downloads = 0;
    uint64_t max_download_bytes = 0;
    uint64_t max_download_total = 0;
};

// What a context takes of the launched browser.
struct ContextBrowser {
    std::shared_ptr<CdpConnection> connection;
    platform::Path files_root;
    std::shared_ptr<const ProxySettings> proxy;
    bool local_service = false;
    // The browser's life, which the runs on it follow; none for a browser
    // not watched.
    std::shared_ptr<const BrowserLife> life;
    // The browser's own process; -1 when unknown.
    platform::Pid process = -1;

    static ContextBrowser of(const BrowserProcess& browser);
};

// Permissions in the order they are set, and whether a test may have each.
struct PermissionRule {
    const char* name;
    bool grantable;
};
inline constexpr PermissionRule kPermissions[] = {
    {"geolocation", true}, {"notifications", true}, {"clipboard-write", true},
    {"camera", false},     {"microphone", false},   {"clipboard-read", false},
};

// One run's context. Owned by the run; releasing it without `close()`
// disposes the context in the browser from a detached task.
class BrowserContext {
public:
    BrowserContext() = default;
    BrowserContext(const BrowserContext&) = delete;
    BrowserContext& operator=(const BrowserContext&) = delete;
    ~BrowserContext();

    std::string context_id;
    std::unique_ptr<GuardProxy> guard_proxy;
    std::shared_ptr<CdpConnection> connection;
    std::shared_ptr<RunFiles> files;
    std::optional<TaskHandle> event_task;
    std::shared_ptr<PageList> pages;
    std::shared_ptr<PageEvents> events;
    // Keeps the event channel open while the context exists.
    EventSender event_sender;
    // The browser runs as the service account: files handed to it must be
    // given to that account.
    bool local_service = false;
    uint32_t viewport_width = 1280;
    uint32_t viewport_height = 800;
    double device_scale_factor = 1.0;
    // Where the detached disposal runs.
    boost::asio::any_io_executor executor;

    // The page the run's operations act on; the page list keeps it.
    std::shared_ptr<Page> current_page() const;
    void set_current_page(std::shared_ptr<Page> page);

    // Stops the events, cancels running downloads, closes the open pages,
    // disposes the context, keeps the finished downloads when asked and
    // removes the run's folder, the answer of each DevTools command given up
    // after `command_limit` or at `until`, whichever comes first (the
    // command is sent all the same). Never fails.
    boost::asio::awaitable<void> close(Clock::duration command_limit = kCloseCommandLimit,
                                       Clock::time_point until = Clock::time_point::max());

    // Whether the close has begun; a closed context's release disposes
    // nothing.
    bool is_closed() const { return closed_.get(); }
    // Takes the context as closed without closing anything, for one whose
    // pages and browser context another owner ends.
    void mark_closed() { closed_.set(true); }

    // The finished downloads the close kept, in the order of their numbers.
    const std::vector<KeptFile>& kept_downloads() const { return kept_downloads_; }

private:
    Locked<bool> closed_;
    std::vector<KeptFile> kept_downloads_;
};

struct ContextOpenOptions {
    BrowserSettings settings;
    // The permissions the test asks for; only the grantable ones are granted.
    std::vector<std::string> permissions;
    std::shared_ptr<const std::vector<std::string>> allow_hosts;
    // Where finished downloads are copied at the close.
    std::optional<platform::Path> keep;
    // When set, the run captures console and network traffic from then.
    std::optional<Clock::time_point> capture_start;
    std::shared_ptr<RunControl> run_control;
    ContextBounds bounds;
    Secrets secrets;
    // Pump services of other layers (network tracking, request guard, ...);
    // the context fills in new pages, closed pages, dialogs and downloads.
    PumpServices services;
};

// Opens the run's context with page 0 prepared. Throws mendrel::Error with
// the open's texts ("browser: ...", "guard proxy: ...", "the run's
// directory: ..."). An open abandoned by its caller disposes what it made.
boost::asio::awaitable<std::unique_ptr<BrowserContext>> open_browser_context(ContextBrowser browser,
                                                                             ContextOpenOptions options);

// {"index", "url", "title"} of a page; empty texts when the target is gone.
boost::asio::awaitable<json::Json> target_url_title(std::shared_ptr<CdpConnection> connection,
                                                    std::shared_ptr<Page> page);

// The Browser.setPermission parameters of the open, in order.
std::vector<json::Json> permission_params(const std::vector<std::string>& granted, const std::string& context_id);

}  // namespace mendrel::runner
