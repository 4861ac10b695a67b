/*
 * Handles three browser events for the page event pump: paused requests, authentication challenges
 * and new WebSockets. The request and WebSocket handlers test the URL against the allowed hosts
 * and put refusals in the run control and the capture, while the authentication handler tests the
 * host named by the credentials. Replies to paused requests and challenges go out in tasks of
 * their own, so a handler never waits for the browser. The handlers use `current` without a null
 * check, so the pump must set it before calling them.
 */
#include "runner/surfaces/page/context/intercept.hpp"

#include <fmt/format.h>

#include "core/json_member.hpp"

#include "runner/surfaces/page/page_capture.hpp"
#include "runner/surfaces/page/context/event_pump.hpp"
#include "runner/engines/proxy/allowed_hosts.hpp"
#include "runner/surfaces/page/context/targets.hpp"
#include "runner/engines/proxy/guard_proxy.hpp"

namespace mendrel::runner {

using json::Json;

namespace {

// Folds only A to Z, by adding 32 ('A' is 65, 'a' is 97), so the result doesn't depend on the
// process locale. Other bytes must match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// A null list reads as an empty one. The empty vector is static so that the returned reference
// stays valid; otherwise the reference lives only as long as the list behind `hosts`.
const std::vector<std::string>& hosts_of(const std::shared_ptr<const std::vector<std::string>>& hosts) {
    static const std::vector<std::string> none;
    return hosts ? *hosts : none;
}

}  // namespace

// The source must match in exact case, while the scheme may be spelled "Basic" or "basic".
bool http_auth_applies_to(const HttpAuthSetting& auth, std::string_view source, std::string_view scheme,
                          std::string_view host) {
    return source == "Server" && (equals_ascii_nocase(scheme, "basic") || equals_ascii_nocase(scheme, "digest")) &&
           host_allowed(auth.hosts, host);
}

std::optional<Json> accept_language_headers(const BrowserSettings& settings, const Json& headers) {
    if (!headers.is_object() || headers.empty()) return std::nullopt;
    const Json* found = nullptr;
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (equals_ascii_nocase(it.key(), "accept-language")) {
            found = &it.value();
            break;
        }
    if (!found) return std::nullopt;
    // An equal value yields none, which lets the request continue without a header override.
    if (found->is_string() && found->get<std::string>() == settings.locale) return std::nullopt;
    Json list = Json::array();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        // Stays empty for a header whose value is not a string, so that header is still listed.
        std::string value;
        if (equals_ascii_nocase(it.key(), "accept-language"))
            value = settings.locale;
        else if (it.value().is_string())
            value = it.value().get<std::string>();
        list.push_back(Json{{"name", it.key()}, {"value", std::move(value)}});
    }
    return list;
}

// A refused URL is first recorded and then answered like any other, with `allowed` telling the
// answering task which way to go. A refused main document fails the run; a refused frame document
// or subresource only adds its host to the blocked ones.
void EventPump::on_request_paused(const CdpEvent& e) {
    auto& page = *current;
    const Json* request_id_member = json::member(e.params, "requestId");
    Json request_id = request_id_member ? *request_id_member : Json(nullptr);
    std::string url = json::text_at(e.params, "/request/url");
    bool allowed = check_navigation_url(hosts_of(allow_hosts), url);
    if (!allowed) {
        const std::string* resource_type = json::string_member(e.params, "resourceType");
        const std::string* frame_id = json::string_member(e.params, "frameId");
        std::string host = url_host(url);
        // Requires a frame id as well, which makes the dereferences of `frame_id` below valid.
        bool document = resource_type && *resource_type == "Document" && frame_id;
        if (document && page_targets.contains(*frame_id)) {
            // The page's own document: the run cannot go on without it.
            if (run_control)
                run_control->record_failure(RunFailure{
                    fmt::format("host guard: navigation to {} is outside allowHosts ({})", host, url), std::nullopt,
                    false, RunOutcome::Error});
        } else {
            if (run_control) run_control->blocked_hosts().add(host);
            if (document) {
                // The version goes up in the same with_frames call that stores the entry, keeping
                // the two in step. A second refusal in the same frame overwrites the first.
                page.with_frames([&](FrameState& frames) {
                    frames.blocked_frames[*frame_id] = {host, url};
                    ++frames.version;
                });
            }
        }
        const std::string* method_member = json::string_at(e.params, "/request/method");
        std::string method = method_member ? *method_member : "GET";
        std::optional<std::string> network_id;
        if (const std::string* id = json::string_member(e.params, "networkId")) network_id = *id;
        if (events) events->note_blocked_request(e.session, network_id, url, method, page.number);
        if (page.capture)
            page.capture->mark_blocked(e.session, network_id, url, method, resource_type ? *resource_type : "Other");
    }
    Json continue_params = Json{{"requestId", request_id}};
    if (const Json* headers = json::member_at(e.params, "/request/headers"); headers && settings)
        if (auto changed = accept_language_headers(*settings, *headers)) continue_params["headers"] = std::move(*changed);
    if (connection)
        start_task(answer_paused_request(e.session, std::move(continue_params), std::move(request_id), connection,
                                         allowed));
}

// Starts from CancelAuth and switches to ProvideCredentials only if the credentials apply, the
// request was not answered before and the password could be had. Each other path sends the
// cancellation.
void EventPump::on_auth_required(const CdpEvent& e) {
    auto& page = *current;
    std::string request_id = json::text_member(e.params, "requestId");
    std::string source = json::text_at(e.params, "/authChallenge/source");
    std::string scheme = json::text_at(e.params, "/authChallenge/scheme");
    std::string origin = json::text_at(e.params, "/authChallenge/origin");
    std::string host = url_host(origin);
    Json answer = Json{{"response", "CancelAuth"}};
    const HttpAuthSetting* auth = settings && settings->http_auth ? &*settings->http_auth : nullptr;
    if (auth && http_auth_applies_to(*auth, source, scheme, host)) {
        // Request ids are paired with their session. The first challenge inserts the pair and may
        // supply the credentials; a second one with the same pair finds it and is cancelled, which
        // stops refused credentials from being offered over and over.
        auto key = std::make_pair(e.session, request_id);
        if (auth_answered.contains(key)) {
            // Asked again for the same request: the credentials were refused.
            if (page.capture) {
                record_console_entry(*page.capture, page.number != 0 ? std::optional(page.number) : std::nullopt,
                                     "warning", fmt::format("http auth rejected by {}", host), "runner");
            }
        } else {
            auth_answered.insert(std::move(key));
            if (auth->password_error) {
                if (run_control)
                    run_control->record_failure(RunFailure{fmt::format("http auth: {}", *auth->password_error),
                                                           std::nullopt, false, RunOutcome::Error});
            } else {
                answer = Json{{"response", "ProvideCredentials"}, {"username", auth->user}, {"password", auth->password}};
            }
        }
    }
    if (connection) start_task(answer_auth_challenge(std::move(request_id), e.session, std::move(answer), connection));
}

// Unlike a refused main document, a refused WebSocket doesn't fail the run. The capture entry is
// marked with the fixed method "GET" and type "WebSocket".
void EventPump::on_websocket_created(const CdpEvent& e) {
    auto& page = *current;
    std::string url = json::text_member(e.params, "url");
    // The pump has already filed the WebSocket in the capture.
    if (check_navigation_url(hosts_of(allow_hosts), url)) return;
    // The connection itself meets the guard proxy; here it is only recorded.
    if (run_control) run_control->blocked_hosts().add(url_host(url));
    if (page.capture) {
        std::optional<std::string> request_id;
        if (const std::string* id = json::string_member(e.params, "requestId")) request_id = *id;
        page.capture->mark_blocked(e.session, request_id, url, "GET", "WebSocket");
    }
}

}  // namespace mendrel::runner
