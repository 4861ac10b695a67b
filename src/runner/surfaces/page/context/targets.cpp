/*
 * Builds and sends the DevTools commands that set up a newly attached target and that answer
 * paused requests and authentication challenges. Preparation turns on request interception and
 * auto-attach first, then sends one batch that ends by letting the target run, and last tells the
 * page state that its session is ready. The two answering coroutines each send a single command.
 * Parameters are taken by value, so a detached task owns what it needs while it is suspended.
 */
#include "runner/surfaces/page/context/targets.hpp"

#include "runner/engines/cdp/batch.hpp"
#include "runner/surfaces/page/context/browser_settings.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

CdpCommand cmd(CdpMethod method, Json params) { return CdpCommand{method, std::move(params)}; }

// With flatten, a child target's messages share this connection and are told apart by session id.
// Waiting for the debugger holds each new child until it is resumed, so its setup can come before
// its first script.
Json auto_attach_params() { return Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}; }

// The emulation goes first so its commands reach the pipe before the
// enabling list; the list ends with the resume.
std::vector<CdpCommand> attached_target_commands(const AttachedTarget& t) {
    // A target adopted as a page gets the page commands whatever type the browser reported;
    // otherwise the reported type decides, and a worker, for example, gets neither DOM nor
    // accessibility commands.
    const std::string type = t.as_page ? std::string("page") : t.target_type;
    const bool page = type == "page";
    std::vector<CdpCommand> commands;
    for (auto& e : emulation_entries(*t.settings, page)) commands.push_back(std::move(e.command));
    if (t.capture) {
        commands.push_back(cmd(Cdp::runtime_enable, Json::object()));
        commands.push_back(cmd(Cdp::log_enable, Json::object()));
    }
    commands.push_back(cmd(Cdp::network_enable, Json::object()));
    if (page) {
        commands.push_back(cmd(Cdp::page_enable, Json::object()));
        commands.push_back(cmd(Cdp::page_set_intercept_file_chooser_dialog, Json{{"enabled", true}}));
        commands.push_back(cmd(Cdp::page_set_lifecycle_events_enabled, Json{{"enabled", true}}));
        commands.push_back(cmd(Cdp::dom_enable, Json::object()));
        commands.push_back(cmd(Cdp::accessibility_enable, Json::object()));
    } else if (type == "iframe") {
        commands.push_back(cmd(Cdp::dom_enable, Json::object()));
        commands.push_back(cmd(Cdp::accessibility_enable, Json::object()));
    }
    // This has to stay last: the target is held until it arrives, so everything queued before it
    // applies from the first script on.
    commands.push_back(cmd(Cdp::runtime_run_if_waiting_for_debugger, Json::object()));
    return commands;
}

Json fail_params(Json request_id) {
    Json p = Json::object();
    p["requestId"] = std::move(request_id);
    p["errorReason"] = "BlockedByClient";
    return p;
}

}  // namespace

asio::awaitable<void> prepare_attached_target(AttachedTarget t) {
    // Interception is requested while the target is still held, before the batch that resumes it,
    // so that its first requests are paused too.
    co_await t.connection->send(Cdp::fetch_enable, fetch_enable_params(), t.session_id);
    co_await t.connection->send(Cdp::target_set_auto_attach, auto_attach_params(), t.session_id);
    // Every answer is dropped: a target whose setup fails is still resumed.
    co_await send_batch(t.connection, on_session(attached_target_commands(t), t.session_id));
    // Reached whatever the commands answered; the state is null for a target that was not adopted
    // as a page.
    if (t.page_state) t.page_state->on_session_ready();
}

asio::awaitable<void> answer_auth_challenge(std::string request_id, std::optional<std::string> session_id,
                                            Json challenge_answer, std::shared_ptr<CdpConnection> connection) {
    Json params = Json::object();
    params["requestId"] = std::move(request_id);
    params["authChallengeResponse"] = std::move(challenge_answer);
    co_await connection->send(Cdp::fetch_continue_with_auth, std::move(params), std::move(session_id));
}

asio::awaitable<void> answer_paused_request(std::optional<std::string> session_id, Json continue_params,
                                            Json request_id, std::shared_ptr<CdpConnection> connection, bool allowed) {
    // Exactly one answer goes out per paused request. The continue parameters are sent as given,
    // so they must already carry the request id; the separate id is used only for the failure.
    if (allowed)
        co_await connection->send(Cdp::fetch_continue_request, std::move(continue_params), std::move(session_id));
    else
        co_await connection->send(Cdp::fetch_fail_request, fail_params(std::move(request_id)),
                                  std::move(session_id));
}

}  // namespace mendrel::runner
