/*
 * Turns each DevTools event into a change of a RunCapture: console-like events append a record,
 * while network events create a record and later events fill it in. record_event picks the branch
 * by method name and works out the page from the event's session. Network events find their record
 * through the session and request id, so the event that announces a request has to come before
 * those that complete it; events for an unknown request are dropped.
 */
#include "runner/engines/capture/capture_events.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/text.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/engines/script/console_value.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

using json::Json;

namespace {

std::optional<uint64_t> byte_count_of(const Json* v) {
    auto n = json::number_of(v);
    if (!n) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer()) return v->get<int64_t>() < 0 ? 0 : static_cast<uint64_t>(v->get<int64_t>());
    double d = std::trunc(*n);
    if (!(d > 0)) return 0;
    // The bound is 2^64. Casting a double that large to uint64_t is undefined, so it is clamped
    // before the cast.
    if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(d);
}

std::optional<std::string> source_from(const Json& holder) {
    auto url = json::string_member(holder, "url");
    return console_source(url ? std::optional<std::string_view>(*url) : std::nullopt,
                          json::uint64_member(holder, "lineNumber"));
}

void request_will_be_sent(RunCapture& c, const CdpEvent& e, std::optional<uint64_t> page) {
    auto id = json::string_member(e.params, "requestId");
    if (!id) return;
    // The session is part of the key, so equal request ids from two sessions stay separate
    // records.
    RequestKey key{e.session, *id};
    auto start = json::number_member(e.params, "timestamp");
    if (auto* known = c.find_key(key)) {
        const Json* redirect = json::member(e.params, "redirectResponse");
        // A known id without a redirect is a request that already has a record, for example from
        // mark_blocked. It only gains its start time; a second record would count it twice.
        if (!redirect) {
            known->started = start;
            return;
        }
        // A redirect reuses the request id. The answered hop gets its status and duration here,
        // then the next hop gets a record of its own below. `known` points into the network list,
        // so it must not be used after add_request, which can move the entries.
        known->status = json::uint16_of(json::member(*redirect, "status"));
        known->finish_at(e);
    }
    auto url = json::string_at(e.params, "/request/url");
    auto method = json::string_at(e.params, "/request/method");
    auto type = json::string_member(e.params, "type");
    auto index =
        c.add_request(url ? *url : std::string(), method ? *method : "GET", type ? *type : "Other", start, page);
    if (index)
        c.requests[key] = *index;
    else
        c.requests.erase(key);
}

// A failure text as a record keeps it: cut, masked across the cut.
std::string masked_cut(const RunCapture& c, std::string_view text) { return TextMasker::cut(c.secrets, text).take(); }

void loading_failed(RunCapture& c, const CdpEvent& e) {
    std::optional<std::string> failure;
    if (auto t = json::string_member(e.params, "errorText")) failure = masked_cut(c, *t);
    bool blocked_now = json::text_member(e.params, "blockedReason") == "inspector";
    auto* r = c.find_request(e);
    if (!r) return;
    r->blocked = r->blocked || blocked_now;
    // A blocked request, or a download that ends as aborted, keeps `failed` as it was.
    // mark_network_download clears that same error when the abort comes first, so either order
    // gives the same record.
    bool keep = r->blocked || (failure == "net::ERR_ABORTED" && r->download);
    if (!keep) r->failed = failure;
    r->finish_at(e);
}

void websocket_ended(RunCapture& c, const CdpEvent& e) {
    std::optional<std::string> failure;
    if (auto t = json::string_member(e.params, "errorMessage")) failure = masked_cut(c, *t);
    auto* r = c.find_request(e);
    // A status means the handshake was answered, so a later frame error or close is no failure of
    // the request and changes nothing.
    if (!r || r->status) return;
    // The first reason stays: a frame error followed by the close event keeps the error's text.
    if (!r->blocked && !r->failed) r->failed = failure ? *failure : "closed before the handshake";
    if (!r->duration_ms) r->finish_at(e);
}

}  // namespace

std::string join_console_args(const Json& args) {
    std::string out;
    if (!args.is_array()) return out;
    bool first = true;
    for (const auto& a : args) {
        if (!first) out.push_back(' ');
        first = false;
        out += render_remote_object(a);
    }
    return out;
}

std::optional<std::string> console_source(std::optional<std::string_view> url, std::optional<uint64_t> line) {
    if (!url || url->empty()) return std::nullopt;
    std::string text(*url);
    if (line) {
        // Line numbers near the top of the range still count up by one.
        const unsigned __int128 shown = static_cast<unsigned __int128>(*line) + 1;
        text += ':';
        // The one sum that does not fit 64 bits is 2^64 itself, so a fixed text covers it.
        if (shown > std::numeric_limits<uint64_t>::max())
            text += "18446744073709551616";
        else
            text += fmt::format("{}", static_cast<uint64_t>(shown));
    }
    return text;
}

void RunCapture::record_event(const CdpEvent& e) {
    const std::string& m = e.method;
    const auto page = page_of(e.session);
    if (m == Cdp::log_entry_added) {
        static const Json empty = Json::object();
        const Json* entry = json::member(e.params, "entry");
        // A missing or malformed entry still leaves a record, with level "info" and an empty text.
        if (!entry || !entry->is_object()) entry = &empty;
        auto level = json::string_member(*entry, "level");
        auto text = json::string_member(*entry, "text");
        add_console(page, level ? console_level(*level) : "info", text ? *text : "", source_from(*entry));
    } else if (m == Cdp::runtime_console_api_called) {
        const Json* args = json::member(e.params, "args");
        std::string text = args ? join_console_args(*args) : std::string();
        std::optional<std::string> source;
        // Only the innermost frame, where the console call was made, is kept as the source.
        if (const Json* frame = json::member_at(e.params, "/stackTrace/callFrames/0")) source = source_from(*frame);
        auto type = json::string_member(e.params, "type");
        add_console(page, type ? console_level(*type) : "log", text, source);
    } else if (m == Cdp::runtime_exception_thrown) {
        static const Json empty = Json::object();
        const Json* details = json::member(e.params, "exceptionDetails");
        if (!details || !details->is_object()) details = &empty;
        // The exception's description is preferred over the general text; a thrown value without
        // one falls back to `text`, then to the word "exception".
        auto text = json::string_at(*details, "/exception/description");
        if (!text) text = json::string_member(*details, "text");
        add_console(page, "error", text ? *text : "exception", source_from(*details));
    } else if (m == Cdp::network_request_will_be_sent) {
        request_will_be_sent(*this, e, page);
    } else if (m == Cdp::network_response_received) {
        if (auto* r = find_request(e)) r->status = json::uint16_of(json::member_at(e.params, "/response/status"));
    } else if (m == Cdp::network_loading_finished) {
        if (auto* r = find_request(e)) {
            r->encoded_bytes = byte_count_of(json::member(e.params, "encodedDataLength"));
            r->finish_at(e);
        }
    } else if (m == Cdp::network_loading_failed) {
        loading_failed(*this, e);
    } else if (m == Cdp::network_web_socket_created) {
        auto id = json::string_member(e.params, "requestId");
        if (!id) return;
        auto url = json::string_member(e.params, "url");
        // The record starts without a start time; the handshake request's event supplies it.
        auto index = add_request(url ? *url : std::string(), "GET", "WebSocket", std::nullopt, page);
        if (index) requests[RequestKey{e.session, *id}] = *index;
    } else if (m == Cdp::network_web_socket_will_send_handshake_request) {
        if (auto* r = find_request(e); r && !r->started) r->started = json::number_member(e.params, "timestamp");
    } else if (m == Cdp::network_web_socket_handshake_response_received) {
        if (auto* r = find_request(e)) {
            r->status = json::uint16_of(json::member_at(e.params, "/response/status"));
            // The duration of a WebSocket is that of its handshake, not of the open connection.
            r->finish_at(e);
        }
    } else if (m == Cdp::network_web_socket_frame_error || m == Cdp::network_web_socket_closed) {
        websocket_ended(*this, e);
    }
}

}  // namespace mendrel::runner
