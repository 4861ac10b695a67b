#pragma once
// The one task per browser context that turns the context's DevTools events
// into page state: loading and load counts, frames, crashes, child targets.
// Dialogs, downloads, new pages, network tracking and the request guard
// belong to other services, reached through `PumpServices`.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/channel.hpp"
#include "runner/cdp.hpp"
#include "runner/page.hpp"

namespace mendrel::runner {

struct EventPump;

// The services of neighbouring layers the pump hands events to; each is
// optional and synchronous.
struct PumpServices {
    std::function<void()> page_time_now;  // the action mark
    std::function<void(const CdpEvent&, uint64_t page)> track_network_event;
    std::function<void(EventPump&, const CdpEvent&, const std::shared_ptr<PageState>&)> on_javascript_dialog;
    std::function<void(EventPump&, const CdpEvent&)> on_download_event;
    std::function<std::shared_ptr<PageState>(EventPump&, const CdpEvent&, const std::string& target_id,
                                             const std::string& session_id)>
        on_target_created;
    std::function<void(EventPump&, const std::string& target_id)> on_all_pages_closed;
    std::function<void(EventPump&, const CdpEvent&)> on_request_paused;
    std::function<void(EventPump&, const CdpEvent&)> on_auth_required;
    std::function<void(EventPump&, const CdpEvent&)> on_websocket_created;
    std::function<void(const std::string& session, int64_t backend_node_id, bool multiple, uint64_t page)>
        record_file_chooser;
};

// The action mark the step loop puts into the channel before an action.
inline const std::string kActionMark = std::string("\0mark", 5);

struct EventPump {
    std::optional<OneShot<std::pair<std::string, std::string>>::Sender> first_page_reply;
    std::string context_id;
    std::shared_ptr<CdpConnection> connection;
    std::shared_ptr<PageState> first_page;
    std::shared_ptr<const std::vector<std::string>> allow_hosts;
    std::shared_ptr<RunControl> run_control;
    std::set<std::string> page_targets;
    EventSender own_sender;
    std::shared_ptr<const BrowserSettings> settings;
    std::set<std::pair<std::optional<std::string>, std::string>> auth_answered;
    std::map<std::string, std::shared_ptr<PageState>> sessions;
    std::shared_ptr<PageState> current;
    PumpServices services;
    // Where the preparation tasks run; without one none is started.
    boost::asio::any_io_executor executor;

    // Handles one event (the loop's body; public so tests can drive it).
    void handle(const CdpEvent& event);
};

// Runs until the channel ends; tasks it starts go to the current executor.
boost::asio::awaitable<void> run_event_pump(EventPump pump, EventReceiver receiver);

}  // namespace mendrel::runner
