/*
 * Holds DevTools method names as compile-time constants and sorts a wire name into a domain by the
 * text before its first dot. Cdp builds the entries through the private constructor of CdpMethod,
 * which friendship opens to it. An entry is only a view over a string literal, so it is cheap to
 * copy and is compared by its text. name() gives the text to put on the wire, operator== matches
 * text read from it, and domain() runs the name through cdp_domain_of. Nothing here changes at run
 * time, so no order of calls matters.
 */
#pragma once
// The DevTools methods the runner speaks, commands and events alike, each
// with its name on the wire: the one table of them. A command is sent by its
// entry (CdpConnection::send takes no free text), so a misspelt or unlisted
// name does not compile; an event read off the wire is compared with its
// entry, and its domain told by cdp_domain_of.

#include <optional>
#include <string_view>

namespace mendrel::runner {

// The domains of the methods below: the part of a method's name before its
// dot.
enum class CdpDomain {
    // A new enumerator needs its row in the names of cdp_domain_of as well: nothing ties the two
    // lists together at compile time, and a domain without a row would come back as none.
    accessibility,
    browser,
    dom,
    dom_snapshot,
    emulation,
    fetch,
    input,
    inspector,
    log,
    network,
    page,
    performance,
    runtime,
    storage,
    system_info,
    target,
};

// The domain a method's name on the wire belongs to (an event's as the
// browser wrote it); none for a name outside every domain above.
constexpr std::optional<CdpDomain> cdp_domain_of(std::string_view wire) {
    struct Named {
        CdpDomain domain;
        std::string_view name;
    };
    // Spelled as the protocol spells them and compared exactly, so "DOM.enable" has a domain and
    // "dom.enable" has none.
    constexpr Named names[] = {
        {CdpDomain::accessibility, "Accessibility"},
        {CdpDomain::browser, "Browser"},
        {CdpDomain::dom, "DOM"},
        {CdpDomain::dom_snapshot, "DOMSnapshot"},
        {CdpDomain::emulation, "Emulation"},
        {CdpDomain::fetch, "Fetch"},
        {CdpDomain::input, "Input"},
        {CdpDomain::inspector, "Inspector"},
        {CdpDomain::log, "Log"},
        {CdpDomain::network, "Network"},
        {CdpDomain::page, "Page"},
        {CdpDomain::performance, "Performance"},
        {CdpDomain::runtime, "Runtime"},
        {CdpDomain::storage, "Storage"},
        {CdpDomain::system_info, "SystemInfo"},
        {CdpDomain::target, "Target"},
    };
    // The first dot decides: "DOM.getDocument" gives the head "DOM". Text without a dot, empty
    // text included, has no domain.
    const auto dot = wire.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view head = wire.substr(0, dot);
    // The whole head must equal a name. A test for a mere beginning would take
    // "DOMSnapshot.captureSnapshot" for the DOM domain, whose row comes first.
    for (const Named& n : names)
        if (n.name == head) return n.domain;
    return std::nullopt;
}

// One DevTools method, by its name on the wire. Only the table below makes
// one, but for the tests' stand-in for a method no browser knows.
class CdpMethod {
public:
    // The view points at the characters the entry was built from; for the table these are literals
    // that live as long as the program.
    constexpr std::string_view name() const { return name_; }
    // The method's domain; none only for a method made outside the table.
    constexpr std::optional<CdpDomain> domain() const { return cdp_domain_of(name_); }
    // Compares the characters, not where they lie, so two entries with the same text are equal.
    friend constexpr bool operator==(CdpMethod a, CdpMethod b) { return a.name_ == b.name_; }
    // An event's method as the browser wrote it, against an entry.
    friend constexpr bool operator==(CdpMethod a, std::string_view wire) { return a.name_ == wire; }

    // A method the table leaves out, to see how a browser refuses one it
    // does not know.
    static constexpr CdpMethod unlisted_for_testing(std::string_view name) { return CdpMethod(name); }

private:
    // Lets the table below reach the private constructor, which keeps other code from making
    // entries of its own.
    friend struct Cdp;
    // Explicit, so that a text never turns into a method silently, not even inside a comparison.
    constexpr explicit CdpMethod(std::string_view name) : name_(name) {}
    // Not a copy: the characters must outlive the entry and its copies, so a name built from a
    // temporary string would dangle.
    std::string_view name_;
};

// Every method the runner sends or reads, by domain.
struct Cdp {
    // Accessibility
    static constexpr CdpMethod accessibility_enable{"Accessibility.enable"};
    // The node ids it takes stay the same from one call to the next only while the domain is
    // enabled.
    static constexpr CdpMethod accessibility_get_child_ax_nodes{"Accessibility.getChildAXNodes"};
    // The whole tree in one answer, which grows with the page; the root and child entries walk it
    // step by step instead.
    static constexpr CdpMethod accessibility_get_full_ax_tree{"Accessibility.getFullAXTree"};
    static constexpr CdpMethod accessibility_get_partial_ax_tree{"Accessibility.getPartialAXTree"};
    static constexpr CdpMethod accessibility_get_root_ax_node{"Accessibility.getRootAXNode"};
    static constexpr CdpMethod accessibility_query_ax_tree{"Accessibility.queryAXTree"};

    // Browser
    static constexpr CdpMethod browser_cancel_download{"Browser.cancelDownload"};
    // Ends the whole browser, where page_close ends one page and target_close_target one target.
    static constexpr CdpMethod browser_close{"Browser.close"};
    // An event. Its guid names the download, and its state is one of the texts that
    // DownloadTable::record_progress tells apart.
    static constexpr CdpMethod browser_download_progress{"Browser.downloadProgress"};
    // An event that brings a download's guid, URL and suggested file name.
    static constexpr CdpMethod browser_download_will_begin{"Browser.downloadWillBegin"};
    static constexpr CdpMethod browser_get_version{"Browser.getVersion"};
    // The two download events come only when this command asks for them with eventsEnabled. With
    // the behavior allowAndName the browser saves each file under its guid, the name by which the
    // files code looks for it.
    static constexpr CdpMethod browser_set_download_behavior{"Browser.setDownloadBehavior"};
    static constexpr CdpMethod browser_set_permission{"Browser.setPermission"};

    // DOM
    static constexpr CdpMethod dom_describe_node{"DOM.describeNode"};
    // Frees the result list that a dom_perform_search left in the browser under its search id.
    static constexpr CdpMethod dom_discard_search_results{"DOM.discardSearchResults"};
    static constexpr CdpMethod dom_enable{"DOM.enable"};
    // A new document answer makes the node ids given out before it stale, so they must not be held
    // across this call.
    static constexpr CdpMethod dom_get_document{"DOM.getDocument"};
    static constexpr CdpMethod dom_get_frame_owner{"DOM.getFrameOwner"};
    static constexpr CdpMethod dom_perform_search{"DOM.performSearch"};
    // Gives a Runtime object for a node; it stays alive in the browser until it or its group is
    // released, or its context goes.
    static constexpr CdpMethod dom_resolve_node{"DOM.resolveNode"};
    static constexpr CdpMethod dom_scroll_into_view_if_needed{"DOM.scrollIntoViewIfNeeded"};
    // Takes paths, not contents: the browser opens the files itself, so they must be readable to
    // its account.
    static constexpr CdpMethod dom_set_file_input_files{"DOM.setFileInputFiles"};

    // DOMSnapshot
    static constexpr CdpMethod dom_snapshot_capture_snapshot{"DOMSnapshot.captureSnapshot"};

    // Emulation
    static constexpr CdpMethod emulation_set_device_metrics_override{"Emulation.setDeviceMetricsOverride"};
    static constexpr CdpMethod emulation_set_emulated_media{"Emulation.setEmulatedMedia"};
    static constexpr CdpMethod emulation_set_geolocation_override{"Emulation.setGeolocationOverride"};
    static constexpr CdpMethod emulation_set_locale_override{"Emulation.setLocaleOverride"};
    // An empty zone id lifts the override and brings the host's zone back.
    static constexpr CdpMethod emulation_set_timezone_override{"Emulation.setTimezoneOverride"};
    static constexpr CdpMethod emulation_set_touch_emulation_enabled{"Emulation.setTouchEmulationEnabled"};

    // Fetch
    static constexpr CdpMethod fetch_auth_required{"Fetch.authRequired"};
    static constexpr CdpMethod fetch_continue_request{"Fetch.continueRequest"};
    // Answers fetch_auth_required, not fetch_request_paused; that event comes only when
    // fetch_enable asked for it with handleAuthRequests.
    static constexpr CdpMethod fetch_continue_with_auth{"Fetch.continueWithAuth"};
    static constexpr CdpMethod fetch_enable{"Fetch.enable"};
    static constexpr CdpMethod fetch_fail_request{"Fetch.failRequest"};
    // An event that holds its request: the load waits until a command such as
    // fetch_continue_request or fetch_fail_request names its request id.
    static constexpr CdpMethod fetch_request_paused{"Fetch.requestPaused"};

    // Input
    static constexpr CdpMethod input_dispatch_drag_event{"Input.dispatchDragEvent"};
    static constexpr CdpMethod input_dispatch_key_event{"Input.dispatchKeyEvent"};
    static constexpr CdpMethod input_dispatch_mouse_event{"Input.dispatchMouseEvent"};
    // An event sent instead of the native drag while input_set_intercept_drags is on; its data is
    // what input_dispatch_drag_event takes.
    static constexpr CdpMethod input_drag_intercepted{"Input.dragIntercepted"};
    // Puts the text in without key presses, so the page's key handlers do not run as they do for
    // input_dispatch_key_event.
    static constexpr CdpMethod input_insert_text{"Input.insertText"};
    static constexpr CdpMethod input_set_intercept_drags{"Input.setInterceptDrags"};

    // Inspector
    static constexpr CdpMethod inspector_target_crashed{"Inspector.targetCrashed"};

    // Log
    static constexpr CdpMethod log_enable{"Log.enable"};
    // An event for the browser's own messages; what a script writes to the console comes as
    // runtime_console_api_called.
    static constexpr CdpMethod log_entry_added{"Log.entryAdded"};

    // Network
    static constexpr CdpMethod network_enable{"Network.enable"};
    static constexpr CdpMethod network_get_cookies{"Network.getCookies"};
    // An event that ends a request, as network_loading_finished does for one that succeeds; the
    // request id ties it to its start.
    static constexpr CdpMethod network_loading_failed{"Network.loadingFailed"};
    static constexpr CdpMethod network_loading_finished{"Network.loadingFinished"};
    // A redirect sends this event again with the same request id, so one id can stand for several
    // hops.
    static constexpr CdpMethod network_request_will_be_sent{"Network.requestWillBeSent"};
    static constexpr CdpMethod network_response_received{"Network.responseReceived"};
    static constexpr CdpMethod network_set_cookie{"Network.setCookie"};
    static constexpr CdpMethod network_set_user_agent_override{"Network.setUserAgentOverride"};
    static constexpr CdpMethod network_web_socket_closed{"Network.webSocketClosed"};
    static constexpr CdpMethod network_web_socket_created{"Network.webSocketCreated"};
    static constexpr CdpMethod network_web_socket_frame_error{"Network.webSocketFrameError"};
    static constexpr CdpMethod network_web_socket_handshake_response_received{
        "Network.webSocketHandshakeResponseReceived"};
    static constexpr CdpMethod network_web_socket_will_send_handshake_request{
        "Network.webSocketWillSendHandshakeRequest"};

    // Page
    static constexpr CdpMethod page_bring_to_front{"Page.bringToFront"};
    static constexpr CdpMethod page_capture_screenshot{"Page.captureScreenshot"};
    static constexpr CdpMethod page_close{"Page.close"};
    // Kills the renderer on purpose, so inspector_target_crashed is to be expected rather than an
    // ordinary answer.
    static constexpr CdpMethod page_crash{"Page.crash"};
    // Scripts in such a world share the page's DOM but not its globals, and the world ends when
    // its frame moves to a new document.
    static constexpr CdpMethod page_create_isolated_world{"Page.createIsolatedWorld"};
    static constexpr CdpMethod page_enable{"Page.enable"};
    // An event sent only while page_set_intercept_file_chooser_dialog is on; otherwise the browser
    // opens its own dialog.
    static constexpr CdpMethod page_file_chooser_opened{"Page.fileChooserOpened"};
    static constexpr CdpMethod page_frame_attached{"Page.frameAttached"};
    static constexpr CdpMethod page_frame_cleared_scheduled_navigation{"Page.frameClearedScheduledNavigation"};
    // Also sent, with the reason "swap", when a frame moves to another process, so it does not
    // always mean that the frame is gone.
    static constexpr CdpMethod page_frame_detached{"Page.frameDetached"};
    static constexpr CdpMethod page_frame_navigated{"Page.frameNavigated"};
    static constexpr CdpMethod page_frame_requested_navigation{"Page.frameRequestedNavigation"};
    static constexpr CdpMethod page_frame_scheduled_navigation{"Page.frameScheduledNavigation"};
    static constexpr CdpMethod page_frame_started_loading{"Page.frameStartedLoading"};
    static constexpr CdpMethod page_frame_stopped_loading{"Page.frameStoppedLoading"};
    static constexpr CdpMethod page_get_frame_tree{"Page.getFrameTree"};
    static constexpr CdpMethod page_get_layout_metrics{"Page.getLayoutMetrics"};
    // The protocol writes JavaScript here but javascript in page_javascript_dialog_opening, and
    // the identifiers follow that difference.
    static constexpr CdpMethod page_handle_java_script_dialog{"Page.handleJavaScriptDialog"};
    // An event. The page's script stands still until page_handle_java_script_dialog answers the
    // dialog.
    static constexpr CdpMethod page_javascript_dialog_opening{"Page.javascriptDialogOpening"};
    // An event that comes only after page_set_lifecycle_events_enabled has turned it on.
    static constexpr CdpMethod page_lifecycle_event{"Page.lifecycleEvent"};
    static constexpr CdpMethod page_load_event_fired{"Page.loadEventFired"};
    // Its answer does not mean that the page has loaded, and a navigation that failed is told in
    // the answer's errorText, not as a protocol error.
    static constexpr CdpMethod page_navigate{"Page.navigate"};
    static constexpr CdpMethod page_set_intercept_file_chooser_dialog{"Page.setInterceptFileChooserDialog"};
    static constexpr CdpMethod page_set_lifecycle_events_enabled{"Page.setLifecycleEventsEnabled"};

    // Performance (its metrics are read on the script engine's interrupt
    // too: a page whose script never yields still answers them)
    static constexpr CdpMethod performance_get_metrics{"Performance.getMetrics"};

    // Runtime
    static constexpr CdpMethod runtime_call_function_on{"Runtime.callFunctionOn"};
    static constexpr CdpMethod runtime_console_api_called{"Runtime.consoleAPICalled"};
    static constexpr CdpMethod runtime_enable{"Runtime.enable"};
    // A script that throws still gets a successful answer, with the exception in its
    // exceptionDetails; runtime_call_function_on does the same.
    static constexpr CdpMethod runtime_evaluate{"Runtime.evaluate"};
    static constexpr CdpMethod runtime_exception_thrown{"Runtime.exceptionThrown"};
    static constexpr CdpMethod runtime_get_properties{"Runtime.getProperties"};
    static constexpr CdpMethod runtime_release_object{"Runtime.releaseObject"};
    // Frees at once all objects made under one group name, which spares a runtime_release_object
    // for each.
    static constexpr CdpMethod runtime_release_object_group{"Runtime.releaseObjectGroup"};
    // Lets a target run that target_set_auto_attach held at its start with waitForDebuggerOnStart;
    // until then it stays paused.
    static constexpr CdpMethod runtime_run_if_waiting_for_debugger{"Runtime.runIfWaitingForDebugger"};

    // Storage
    static constexpr CdpMethod storage_get_cookies{"Storage.getCookies"};
    // Works on a whole browser context, where network_set_cookie goes through a page's session.
    static constexpr CdpMethod storage_set_cookies{"Storage.setCookies"};

    // SystemInfo
    static constexpr CdpMethod system_info_get_process_info{"SystemInfo.getProcessInfo"};

    // Target
    static constexpr CdpMethod target_attached_to_target{"Target.attachedToTarget"};
    static constexpr CdpMethod target_close_target{"Target.closeTarget"};
    static constexpr CdpMethod target_create_browser_context{"Target.createBrowserContext"};
    static constexpr CdpMethod target_create_target{"Target.createTarget"};
    // The event; target_detach_from_target, one word apart, is the command.
    static constexpr CdpMethod target_detached_from_target{"Target.detachedFromTarget"};
    static constexpr CdpMethod target_detach_from_target{"Target.detachFromTarget"};
    // Closes the context's pages with it, without running their beforeunload handlers.
    static constexpr CdpMethod target_dispose_browser_context{"Target.disposeBrowserContext"};
    static constexpr CdpMethod target_get_browser_contexts{"Target.getBrowserContexts"};
    static constexpr CdpMethod target_get_target_info{"Target.getTargetInfo"};
    static constexpr CdpMethod target_get_targets{"Target.getTargets"};
    // Reaches only the targets directly related to the session it is sent on, so deeper ones need
    // it sent again on each attached session.
    static constexpr CdpMethod target_set_auto_attach{"Target.setAutoAttach"};
};

}  // namespace mendrel::runner
