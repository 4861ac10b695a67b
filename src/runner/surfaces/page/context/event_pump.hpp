#pragma once
// The one task per browser context that turns the context's DevTools events
// into page state: loading and load counts, frames, crashes, child targets,
// and the request guard with its authentication answers. Dialogs, downloads,
// new pages and capture belong to other services, reached through
// `PumpServices`.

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
#include "runner/engines/cdp/connection.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/surfaces/page/page.hpp"

namespace mendrel::runner {

struct EventPump;

// The services of neighbouring layers the pump hands events to; each is
// optional and synchronous.
struct PumpServices {
    std::function<void(EventPump&, const CdpEvent&, const std::shared_ptr<PageState>&)> on_javascript_dialog;
    std::function<void(EventPump&, const CdpEvent&)> on_download_event;
    std::function<std::shared_ptr<PageState>(EventPump&, const CdpEvent&, const std::string& target_id,
                                             const std::string& session_id)>
        on_target_created;
    std::function<void(EventPump&, const std::string& target_id)> on_all_pages_closed;
};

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
    // The context's page event log: request table, action mark, events.
    std::shared_ptr<PageEvents> events;
    PumpServices services;
    // Where the preparation tasks run; without one none is started.
    boost::asio::any_io_executor executor;

    // Handles one event as the loop does, for the tests that feed events
    // to a pump of their own.
    void handle_for_testing(const CdpEvent& event) { handle(event); }
    // Records a network, runtime or log event (the request table, the
    // capture, the guard's check of a WebSocket); false for any other.
    bool recorded(const CdpEvent& event, PageState& page);
    // A frame's news, a navigation, a load: false for an event of none.
    bool on_page_loading(const CdpEvent& event, PageState& page, const std::string& current_target_id,
                         bool from_current_session);
    void on_target_attached(const CdpEvent& event, PageState& page);
    void on_target_detached(const CdpEvent& event, PageState& page);

    // The request guard and the authentication answers (intercept.cpp).
    void on_request_paused(const CdpEvent& event);
    void on_auth_required(const CdpEvent& event);
    void on_websocket_created(const CdpEvent& event);
    // Starts a task that answers the browser; dropped without an executor.
    void start_task(boost::asio::awaitable<void> task);

private:
    friend boost::asio::awaitable<void> run_event_pump(EventPump pump, EventReceiver receiver);
    // Handles one event: the loop's body.
    void handle(const CdpEvent& event);
};

// Runs until the channel ends; tasks it starts go to the current executor.
boost::asio::awaitable<void> run_event_pump(EventPump pump, EventReceiver receiver);

}  // namespace mendrel::runner
