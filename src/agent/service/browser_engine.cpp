#include "agent/service/browser_engine.hpp"

#include <mutex>
#include <vector>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "runner/browser/browser.hpp"
#include "runner/browser/chromium_path.hpp"
#include "runner/cdp/connection.hpp"

namespace mendrel::agent {

namespace {

BrowserKind status_kind(runner::BrowserKind kind) {
    switch (kind) {
        case runner::BrowserKind::Chrome: return BrowserKind::chrome;
        case runner::BrowserKind::Edge: return BrowserKind::edge;
        case runner::BrowserKind::Chromium: break;
    }
    return BrowserKind::chromium;
}

struct SharedBrowser : std::enable_shared_from_this<SharedBrowser> {
    runner::BrowserLaunchOptions launch;
    std::optional<std::filesystem::path> configured;
    uint32_t concurrency = 0;

    std::mutex mutex;
    std::shared_ptr<runner::BrowserProcess> browser;
    bool starting = false;
    std::vector<Channel<bool>> waiting;  // runs waiting for a start under way
    std::optional<std::string> error;

    bool alive_locked() const { return browser && browser->connection && !browser->connection->is_closed(); }

    BrowserStatus snapshot() {
        std::lock_guard lock(mutex);
        BrowserStatus s;
        s.available = alive_locked();
        s.concurrency = concurrency;
        if (browser) {
            s.product = status_kind(browser->kind);
            s.version = browser->version;
        }
        if (!s.available) s.message = error;
        return s;
    }

    boost::asio::awaitable<ServiceEngines::BrowserStart> start() {
        for (;;) {
            Channel<bool> wake;
            {
                std::lock_guard lock(mutex);
                if (alive_locked()) co_return browser;
                if (!starting) {
                    starting = true;
                    break;
                }
                waiting.push_back(wake);
            }
            co_await wake.receive();
            std::lock_guard lock(mutex);
            if (alive_locked()) co_return browser;
            if (error) co_return *error;
        }
        std::shared_ptr<runner::BrowserProcess> started;
        std::optional<std::string> failure;
        auto options = launch;
        options.proxy = launch.proxy.clone();
        options.chromium = runner::find_chromium(configured);
        if (!options.chromium) {
            failure = "chromium not found (set chromium in agent.toml or MENDREL_CHROMIUM)";
        } else {
            try {
                started = co_await runner::launch_browser(options);
            } catch (const Error& e) {
                failure = e.display();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        std::vector<Channel<bool>> wake_all;
        {
            std::lock_guard lock(mutex);
            starting = false;
            browser = started;
            error = failure;
            wake_all.swap(waiting);
        }
        for (auto& w : wake_all) w.send(true);
        if (failure) co_return *failure;
        co_return started;
    }
};

}  // namespace

ServiceEngines make_service_engines(const RunConfig& config) {
    auto shared = std::make_shared<SharedBrowser>();
    shared->launch.chromium_args = config.chromium_args;
    shared->launch.proxy = config.proxy.clone();
    shared->launch.no_sandbox = config.no_sandbox;
    shared->launch.local_service = is_local_system_profile();
    shared->configured = config.chromium;
    shared->concurrency = config.concurrency;
    ServiceEngines engines;
    engines.browser_snapshot = [shared] { return shared->snapshot(); };
    engines.desktop_snapshot = [] { return std::optional<DesktopStatus>{}; };
    engines.start_browser = [shared] { return shared->start(); };
    return engines;
}

}  // namespace mendrel::agent
