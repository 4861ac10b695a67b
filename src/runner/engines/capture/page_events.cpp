/*
 * Turns the browser's network events into finished response records and hands logged events out to
 * waits. A request is followed in the shared request table from its announcement to its end, and
 * then becomes one response in the log, where a take function can find and consume it. An input
 * mark saves the sequence number reached, so that a wait can pass over older events. Marks and
 * flushes are requests to the event pump: the caller draws a number and waits until the completed
 * count reaches it.
 */
#include "runner/engines/capture/page_events.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/clock.hpp"
#include "core/json_member.hpp"
#include "core/text.hpp"

namespace mendrel::runner {

using json::Json;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whole milliseconds between two browser times in seconds: 10.0 to 10.25 gives 250. A missing
// time, or an end before the start, gives 0.
uint64_t duration_ms(std::optional<double> started, std::optional<double> ended) {
    if (!started || !ended) return 0;
    double ms = std::max(0.0, *ended - *started) * 1000.0;
    double rounded = std::round(ms);  // half away from zero
    // Casting a double of 2^64 or more to uint64_t is undefined, so such a value becomes the
    // largest uint64_t first.
    if (!(rounded < 18446744073709551616.0)) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(rounded);
}

// Joins what the table kept about the request with what the ending event tells; `timestamp` is the
// end time, and status 0 stands for no known status.
NetworkResponse response_of(const InFlightRequest& entry, std::optional<double> timestamp, uint16_t status,
                            std::optional<std::string> error) {
    NetworkResponse r;
    r.timestamp = timestamp;
    r.url = entry.url;
    r.method = entry.method;
    r.error = std::move(error);
    r.duration_ms = duration_ms(entry.started, timestamp);
    r.page = entry.page;
    r.status = status;
    r.blocked = entry.blocked;
    r.request_id = entry.request_id;
    r.guard = entry.guard;
    return r;
}

double unix_seconds_now() {
    auto d = Clock::system_now().time_since_epoch();
    return std::chrono::duration<double>(d).count();
}

}  // namespace

std::optional<DialogEvent> PageEvents::take_matching(uint64_t since, const std::string& text) {
    return dialogs.take(since, [&](const DialogEvent& d) { return contains(d.message, text); });
}

// Choosers carry no text to match, so the oldest unconsumed one since `since` is taken.
std::optional<FileChooserEvent> PageEvents::take_matching_for_dispatch(uint64_t since) {
    return file_choosers.take(since, [](const FileChooserEvent&) { return true; });
}

std::optional<DownloadEvent> PageEvents::take_matching_for_download(uint64_t since, const std::string& text) {
    return downloads.take(since, [&](const DownloadEvent& d) { return contains(d.suggested_filename, text); });
}

bool response_matches(const NetworkResponse& response, const std::string& text,
                      const std::optional<std::string>& method) {
    if (!contains(response.url, text)) return false;
    return !method || ascii_lower(*method) == ascii_lower(response.method);
}

std::optional<NetworkResponse> PageEvents::take_matching_for_waits(uint64_t since, const std::string& url_text,
                                                                  const std::optional<std::string>& method,
                                                                  std::optional<double> floor) {
    return responses.take(since, [&](const NetworkResponse& r) {
        if (!response_matches(r, url_text, method)) return false;
        // Passes over a response that ended before the floor, even if it was logged after `since`.
        // One without a timestamp can't be compared and is let through.
        if (floor && r.timestamp && *r.timestamp < *floor) return false;
        return true;
    });
}

// Looks without consuming, so the same dialog can still be taken by a wait.
bool PageEvents::saw_beforeunload(uint64_t since, uint64_t page) const {
    return dialogs.any_since(since, [&](const DialogEvent& d) {
        return d.type == "beforeunload" && !d.accepted && d.page == page;
    });
}

uint64_t PageEvents::next_seq() const {
    return state_.with([](const EventState& s) { return s.next_seq; });
}

uint64_t PageEvents::take_seq() {
    return state_.with([](EventState& s) { return s.next_seq++; });
}

uint64_t PageEvents::mark() const {
    return state_.with([](const EventState& s) { return s.mark; });
}

uint64_t PageEvents::marks_requested_for_testing() const {
    return state_.with([](const EventState& s) { return s.marks_requested; });
}

// Numbers start at 1 while the completed count starts at 0, so a new request never looks done
// before a mark has completed.
uint64_t PageEvents::request_mark() {
    return state_.with([](EventState& s) { return ++s.marks_requested; });
}

uint64_t PageEvents::request_flush() {
    return state_.with([](EventState& s) { return ++s.flushes_requested; });
}

void PageEvents::set_dialog_answer(DialogAnswer answer) {
    state_.with([&](EventState& s) { s.dialog_answer = std::move(answer); });
}

DialogAnswer PageEvents::dialog_answer() const {
    return state_.with([](const EventState& s) { return s.dialog_answer; });
}

void PageEvents::mark_input_action() {
    const double wall = unix_seconds_now();
    state_.with([&](EventState& s) {
        // Cleared first, so that without a known clock offset no earlier action's time remains.
        // Otherwise wall time is moved onto the browser's clock: with offset -950, wall time 1003
        // becomes 53.
        s.action_time.reset();
        if (s.clock_offset) s.action_time = wall + *s.clock_offset;
        s.mark = s.next_seq;
    });
    // Raised after the state is updated, so a waiter that sees the new count also finds the new
    // mark.
    marks_completed.set(marks_completed.get() + 1);
}

std::optional<double> PageEvents::last_action_time() const {
    return state_.with([](const EventState& s) { return s.action_time; });
}

std::optional<double> PageEvents::clock_offset() const {
    return state_.with([](const EventState& s) { return s.clock_offset; });
}

void PageEvents::set_clock_offset(double offset) {
    state_.with([&](EventState& s) { s.clock_offset = offset; });
}

void PageEvents::track_network_event(const CdpEvent& event, uint64_t page) {
    const Json& params = event.params;
    const std::string& method = event.method;
    bool will_be_sent = method == Cdp::network_request_will_be_sent;
    if (will_be_sent) {
        // An announcement carries both clocks: `timestamp` is monotonic and `wallTime` is Unix
        // time. Timestamp 50 with wall time 1000 gives the offset -950 that mark_input_action adds
        // to the wall time.
        auto ts = json::number_member(params, "timestamp");
        auto wall = json::number_member(params, "wallTime");
        if (ts && wall) set_clock_offset(*ts - *wall);
    }
    if (!will_be_sent && method != Cdp::network_response_received && method != Cdp::network_loading_finished &&
        method != Cdp::network_loading_failed)
        return;
    const std::string* id = json::string_member(params, "requestId");
    if (!id) return;
    // The session is part of the key, so equal request ids in two sessions stay apart.
    RequestKey key{event.session, *id};
    auto timestamp = json::number_member(params, "timestamp");

    // The lambda changes the table under its lock and returns a response only when a request, or
    // one hop of a redirect, has ended.
    auto record = requests_->with_lock([&](RequestTable::Locked& table) -> std::optional<NetworkResponse> {
        if (will_be_sent) {
            InFlightRequest entry;
            entry.started = timestamp;
            entry.url = json::text_at(params, "/request/url");
            const std::string* request_method = json::string_at(params, "/request/method");
            entry.method = request_method ? *request_method : "GET";
            entry.page = page;
            entry.request_id = *id;
            // A redirect announces its next hop under the same request id. The earlier hop is
            // therefore ended here with the redirect's status and this event's time, and the new
            // hop takes over the key.
            if (auto previous = table.finish(key)) {
                if (const Json* redirect = json::member(params, "redirectResponse")) {
                    uint16_t status = json::uint16_of(json::member(*redirect, "status")).value_or(0);
                    table.track(key, std::move(entry));
                    return response_of(*previous, timestamp, status, std::nullopt);
                }
                if (previous->blocked) {
                    // The guard refused it before the browser announced it.
                    entry.blocked = true;
                    table.track(key, std::move(entry), true);
                    return std::nullopt;
                }
            }
            table.track(key, std::move(entry));
            return std::nullopt;
        }
        // Headers do not end a request: status and guard answer are kept in the entry until
        // loading finishes or fails.
        if (method == Cdp::network_response_received) {
            if (InFlightRequest* entry = table.in_flight(key)) {
                entry->status = json::uint16_of(json::member_at(params, "/response/status"));
                // Only a plain request's answer can be the guard's own; a
                // tunnel's content is the site's.
                if (entry->url.starts_with("http://"))
                    if (const Json* headers = json::member_at(params, "/response/headers"))
                        entry->guard = guard_answer_of_headers(*headers);
            }
            return std::nullopt;
        }
        auto entry = table.finish(key);
        // Requests that were never tracked, or have already ended, produce no response.
        if (!entry) return std::nullopt;
        if (method == Cdp::network_loading_finished)
            return response_of(*entry, timestamp, entry->status.value_or(0), std::nullopt);
        // Network.loadingFailed
        if (json::text_member(params, "blockedReason") == "inspector") entry->blocked = true;
        // An error is recorded only for a request that was neither refused nor answered. One that
        // got status 200 and then broke off keeps 200 with no error; one with no status gets the
        // browser's text, or "failed".
        std::optional<std::string> error;
        if (!entry->blocked && !entry->status) {
            const std::string* text = json::string_member(params, "errorText");
            error = text ? *text : "failed";
        }
        return response_of(*entry, timestamp, entry->status.value_or(0), std::move(error));
    });
    // Pushed once the table's lock is released, so that lock is not held while the response list's
    // lock is taken.
    if (record) push_response(std::move(*record));
}

void PageEvents::note_blocked_request(const std::optional<std::string>& session,
                                      const std::optional<std::string>& network_id, const std::string& url,
                                      const std::string& method, uint64_t page) {
    // Without the network id, no later event could be matched to the refusal.
    if (!network_id) return;
    RequestKey key{session, *network_id};
    requests_->with_lock([&](RequestTable::Locked& table) {
        // The refusal may come before or after the browser's announcement. A known entry is just
        // flagged; otherwise a stub holds the flag until track_network_event replaces it with the
        // full entry.
        if (InFlightRequest* known = table.in_flight(key)) {
            known->blocked = true;
            return;
        }
        // Tracked past the bound: the browser fails a refused request at once.
        InFlightRequest stub;
        stub.url = url;
        stub.method = method;
        stub.page = page;
        stub.blocked = true;
        table.track(key, std::move(stub), true);
    });
}

size_t PageEvents::requests_in_flight() const { return requests_->in_flight(); }

boost::asio::awaitable<void> request_input_mark(PageEvents& events, const EventSender& sender) {
    using namespace boost::asio::experimental::awaitable_operators;
    uint64_t request = events.request_mark();
    // The length is given because the name starts with a NUL, where a plain C string would end.
    // The leading NUL keeps it apart from the browser's "Domain.event" names.
    if (sender.send(CdpEvent{std::string("\0mark", 5), std::nullopt, Json()})) {
        auto deadline = Clock::now() + std::chrono::seconds(1);
        while (true) {
            // The version is read before the count, so a mark completed between the check and the
            // wait still ends the wait.
            uint64_t seen = events.marks_completed.version();
            if (events.marks_completed.get() >= request) co_return;
            if (Clock::now() >= deadline) break;
            auto woke = co_await (events.marks_completed.changed(seen) || Clock::sleep_until(deadline));
            if (woke.index() == 1) {
                // The timer won, but the mark may have completed at the same moment; a second look
                // avoids marking twice.
                if (events.marks_completed.get() >= request) co_return;
                break;
            }
        }
    }
    // Reached when the event could not be sent or the second ran out.
    events.mark_input_action();
}

boost::asio::awaitable<bool> flush_page_events(PageEvents& events, const EventSender& sender,
                                               Clock::time_point deadline) {
    using namespace boost::asio::experimental::awaitable_operators;
    const uint64_t request = events.request_flush();
    if (!sender.send(CdpEvent{std::string("\0flush", 6), std::nullopt, Json()})) co_return false;
    for (;;) {
        const uint64_t seen = events.flushes_completed.version();
        // Checked before the deadline, so a flush that completed just in time still counts. The
        // loop is needed because a wake-up may belong to an earlier request: number 3 keeps
        // waiting when the count reaches 2.
        if (events.flushes_completed.get() >= request) co_return true;
        if (Clock::now() >= deadline) co_return false;
        co_await (events.flushes_completed.changed(seen) || Clock::sleep_until(deadline));
    }
}

}  // namespace mendrel::runner
