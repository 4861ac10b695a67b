/*
 * Applies a context's events, one at a time and in order, to the states of its pages. The handler
 * settles mark and flush events first, picks the page by the event's session, then offers the
 * event to the recorder, to the loading rules and last to the branch for its method. The session
 * map used for that choice is itself kept by the attach and detach events, so their order matters.
 * Commands to prepare a new target run as separate tasks, so the loop does not wait for them.
 */
#include "runner/surfaces/page/context/event_pump.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/json_member.hpp"
#include "runner/surfaces/page/page_capture.hpp"
#include "runner/surfaces/page/context/targets.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

// A missing frameId matches nothing, not even the empty id passed while the page has no target.
bool event_frame_is(const CdpEvent& e, const std::string& id) {
    const std::string* f = json::string_member(e.params, "frameId");
    return f && *f == id;
}

void bump_load_count(PageState& page) { page.load_count.set(page.load_count.get() + 1); }

}  // namespace

void EventPump::handle(const CdpEvent& e) {
    if (is_mark_event(e)) {
        if (events) events->mark_input_action();
        return;
    }
    // Flushes come through the same queue as the events, so once one is counted, the events queued
    // before it have been applied.
    if (is_flush_event(e)) {
        if (events) events->flushes_completed.set(events->flushes_completed.get() + 1);
        return;
    }
    // Reset for each event, so the page of the last event does not carry over. An event with no
    // session, or with one not in the map, counts for the first page.
    current = first_page;
    if (e.session)
        if (auto it = sessions.find(*e.session); it != sessions.end()) current = it->second;
    auto& page = *current;
    if (recorded(e, page)) return;
    auto target = page.target.get();
    const std::string current_target_id = target ? target->first : std::string();
    // An iframe's or worker's session leads to the same page but is not the page's own session, so
    // it gives false here.
    const bool from_current_session = e.session && target && *e.session == target->second;
    if (on_page_loading(e, page, current_target_id, from_current_session)) return;

    const std::string& m = e.method;
    if (m == Cdp::page_javascript_dialog_opening) {
        if (services.on_javascript_dialog) services.on_javascript_dialog(*this, e, current);
    } else if (m == Cdp::page_file_chooser_opened) {
        auto node = json::int64_member(e.params, "backendNodeId");
        if (!node || !e.session) return;
        bool multiple = json::text_member(e.params, "mode") == "selectMultiple";
        if (events) events->push_file_chooser(FileChooserEvent{*e.session, *node, page.number, multiple});
    } else if (m == Cdp::input_drag_intercepted) {
        const Json* data = json::member(e.params, "data");
        // An event without data still sends a JSON null, so the page is told of the drag either
        // way.
        page.send_drag_data(data ? *data : Json(nullptr));
    } else if (m == Cdp::browser_download_will_begin || m == Cdp::browser_download_progress) {
        if (services.on_download_event) services.on_download_event(*this, e);
    } else if (m == Cdp::fetch_request_paused) {
        on_request_paused(e);
    } else if (m == Cdp::fetch_auth_required) {
        on_auth_required(e);
    } else if (m == Cdp::target_attached_to_target) {
        on_target_attached(e, page);
    } else if (m == Cdp::target_detached_from_target) {
        on_target_detached(e, page);
    } else if (m == Cdp::inspector_target_crashed) {
        // A crashed child target, such as an iframe in its own process, does not count as a crash
        // of the page.
        if (!from_current_session) return;
        page.on_crashed();
        if (run_control) run_control->record_failure(RunFailure{"the page crashed", std::nullopt, false, RunOutcome::Error});
    }
}

bool EventPump::recorded(const CdpEvent& e, PageState& page) {
    const auto domain = cdp_domain_of(e.method);
    const bool network = domain == CdpDomain::network;
    if (network && events) events->track_network_event(e, page.number);
    const bool recorded = network || domain == CdpDomain::runtime || domain == CdpDomain::log;
    if (page.capture && recorded) page.capture->record_event(e);
    // The guard's check of a new WebSocket comes after its record exists, so
    // a refusal marks that record.
    if (e.method == Cdp::network_web_socket_created) on_websocket_created(e);
    // The result depends on the event's domain alone: a network event is finished here even when
    // the page has no capture.
    return recorded;
}

bool EventPump::on_page_loading(const CdpEvent& e, PageState& page, const std::string& current_target_id,
                                bool from_current_session) {
    const std::string& m = e.method;
    if (m == Cdp::page_frame_attached) {
        page.with_frames([](FrameState& frames) { ++frames.version; });
    } else if (m == Cdp::page_frame_navigated || m == Cdp::page_frame_detached) {
        // A navigation carries the frame's id inside its frame object, a detach at the top level,
        // so both places are tried. An event with neither is taken as handled.
        const std::string* frame_id = json::string_at(e.params, "/frame/id");
        if (!frame_id) frame_id = json::string_member(e.params, "frameId");
        if (!frame_id) return true;
        const std::string id = *frame_id;
        std::string url = json::text_at(e.params, "/frame/url");
        // A blocked frame stays marked when the browser shows its error page in place of the load,
        // or when the frame only moves to another process ("swap"). Any other navigation or detach
        // clears the mark.
        bool keep = json::member_at(e.params, "/frame/unreachableUrl") ||
                    (url.size() >= 13 && url.starts_with("chrome-error:")) ||
                    json::text_member(e.params, "reason") == "swap";
        page.with_frames([&](FrameState& frames) {
            // A navigation replaces the frame's document, and its script worlds go with it, so the
            // remembered ones must not be used again.
            frames.worlds.erase(id);
            if (!keep) frames.blocked_frames.erase(id);
            ++frames.version;
        });
        if (m == Cdp::page_frame_navigated && id == current_target_id) page.on_main_frame_navigated();
    } else if (m == Cdp::page_frame_scheduled_navigation) {
        // A navigation due later (a refresh timer) is no load yet.
        auto delay = json::number_member(e.params, "delay");
        // A missing delay counts as due now: delay 0 or none starts a load, delay 5 does not.
        if (event_frame_is(e, current_target_id) && (!delay || *delay <= 0)) page.on_navigation_requested();
    } else if (m == Cdp::page_frame_requested_navigation) {
        // Only a navigation of this page's own tab makes it load.
        if (event_frame_is(e, current_target_id) && json::text_member(e.params, "disposition") == "currentTab")
            page.on_navigation_requested();
    } else if (m == Cdp::page_frame_cleared_scheduled_navigation) {
        if (event_frame_is(e, current_target_id)) page.on_scheduled_navigation_cleared();
    } else if (m == Cdp::page_frame_started_loading) {
        if (event_frame_is(e, current_target_id)) page.on_loading_started();
    } else if (m == Cdp::page_frame_stopped_loading) {
        if (event_frame_is(e, current_target_id)) page.on_loading_stopped();
    } else if (m == Cdp::page_lifecycle_event) {
        // A child frame's lifecycle is ignored but still reported as handled.
        if (!event_frame_is(e, current_target_id)) return true;
        const std::string name = json::text_member(e.params, "name");
        if (name == "init") {
            page.on_loading_started();
        } else if (name == "load") {
            page.on_loading_stopped();
            bump_load_count(page);
        }
    } else if (m == Cdp::page_load_event_fired) {
        // This event names no frame, so the session tells whether it is the page's own. The "load"
        // lifecycle event raises the same count, so one load can add two.
        if (from_current_session) bump_load_count(page);
    } else {
        return false;
    }
    return true;
}

void EventPump::on_target_attached(const CdpEvent& e, PageState& page) {
    const std::string* session_id = json::string_member(e.params, "sessionId");
    if (!session_id) return;
    std::string target_id = json::text_at(e.params, "/targetInfo/targetId");
    std::string type = json::text_at(e.params, "/targetInfo/type");
    std::shared_ptr<PageState> owner;
    std::shared_ptr<PageState> new_page;
    bool as_page = false;
    // A page announced without a session is a tab or popup of the context; whatever is announced
    // on a page's session belongs to that page.
    if (type == "page" && !e.session) {
        page_targets.insert(target_id);
        if (connection) connection->register_frame(target_id, own_sender);
        // The first page to attach answers the waiting open. The reply is taken out and reset, so
        // the next page goes down the new-page path, and the target and session are stored before
        // it is sent, so the waiter finds them in place.
        if (first_page_reply) {
            auto reply = std::move(*first_page_reply);
            first_page_reply.reset();
            first_page->target.set(target_id, *session_id);
            sessions[*session_id] = first_page;
            reply.send({target_id, *session_id});
            return;
        }
        as_page = true;
        if (services.on_target_created) new_page = services.on_target_created(*this, e, target_id, *session_id);
        // With no page state and a failure recorded, the target is left without a session entry or
        // preparation. With no failure it is still prepared, and its events count for the first
        // page.
        if (!new_page && run_control && run_control->failure()) return;
        owner = new_page;
    } else {
        if (type == "iframe") {
            page.with_frames([&](FrameState& frames) {
                frames.child_sessions[*session_id] = target_id;
                ++frames.version;
            });
        }
        // Ownership passes down: an iframe attached on page 2's session maps to page 2, and so
        // does a worker attached on that iframe's session.
        owner = current;
    }
    if (owner) {
        if (owner->number != 0 && owner->capture) remember_session_page(*owner->capture, *session_id, owner->number);
        sessions[*session_id] = owner;
    }
    // The capture flag comes from the page the event ran under, which for a new tab is the first
    // page, not the new one.
    if (connection && settings)
        start_task(prepare_attached_target(
            AttachedTarget{*session_id, type, connection, settings, new_page, current->capture != nullptr, as_page}));
}

void EventPump::on_target_detached(const CdpEvent& e, PageState& page) {
    const std::string* target_id = json::string_member(e.params, "targetId");
    const std::string* session_id = json::string_member(e.params, "sessionId");
    if (!e.session) {
        if (target_id) {
            // Erased before the service is called, so the service sees the set without the closed
            // page.
            page_targets.erase(*target_id);
            if (services.on_all_pages_closed) services.on_all_pages_closed(*this, *target_id);
        }
        if (session_id) sessions.erase(*session_id);
        return;
    }
    if (session_id) sessions.erase(*session_id);
    page.with_frames([&](FrameState& frames) {
        // Only iframes are entered in child_sessions, so a worker's detach leaves the frame
        // version alone.
        bool lost = session_id && frames.child_sessions.erase(*session_id) > 0;
        // Worlds are keyed by frame; those made on the gone session go.
        if (session_id) std::erase_if(frames.worlds, [&](const auto& w) { return w.second.first == *session_id; });
        if (lost) ++frames.version;
    });
}

void EventPump::start_task(asio::awaitable<void> task) {
    // Without an executor the coroutine is destroyed before it has run any of its body.
    if (executor) asio::co_spawn(executor, std::move(task), asio::detached);
}

// The pump is taken by value, so its whole state lives in this coroutine until the channel ends.
asio::awaitable<void> run_event_pump(EventPump pump, EventReceiver receiver) {
    if (!pump.executor) pump.executor = co_await asio::this_coro::executor;
    pump.current = pump.first_page;
    while (auto event = co_await receiver.receive()) pump.handle(*event);
}

}  // namespace mendrel::runner
