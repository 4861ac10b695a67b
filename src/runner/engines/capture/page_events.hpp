#pragma once
// The event log of one run's browser context: dialogs, finished requests,
// downloads and file choosers, each numbered from one run-wide sequence so
// that a wait can ask for what happened since the last input action, plus
// the dialog answer policy and the waits' side of the context's request
// table (the requests in flight).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runner/engines/proxy/guard_answer.hpp"
#include "core/channel.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include <boost/asio/awaitable.hpp>

#include "runner/engines/capture/request_table.hpp"
#include "runner/engines/cdp/connection.hpp"

namespace mendrel::runner {

struct DialogEvent {
    std::string type;  // alert, confirm, prompt, beforeunload
    std::string message;
    uint64_t page = 0;
    bool accepted = false;
    bool prompt_text_used = false;
};

struct NetworkResponse {
    std::optional<double> timestamp;
    std::string url;
    std::string method;
    std::optional<std::string> error;
    uint64_t duration_ms = 0;
    uint64_t page = 0;
    uint16_t status = 0;
    bool blocked = false;
    // The browser's id of the request (a navigation's is its loader's id).
    std::string request_id;
    // Set when the answer was the guard proxy's own (plain http only).
    std::optional<GuardAnswer> guard;
};

struct DownloadEvent {
    std::string guid;
    std::string suggested_filename;
    std::string url;
    uint64_t page = 0;
};

struct FileChooserEvent {
    std::string session;
    int64_t backend_node_id = 0;
    uint64_t page = 0;
    bool multiple = false;
};

struct DialogAnswer {
    bool accept = true;
    std::optional<std::string> text;
};

// One bounded list of records; sequence numbers come from the owner's
// counter, each taken under the list's lock so that the list stays in their
// order. `changes` moves on every push: a waiter reads its version before
// scanning and waits for it to move, so no push between scan and wait is
// missed.
template <class R>
class EventList {
public:
    static constexpr size_t kCapacity = 500;

    struct Entry {
        R record;
        uint64_t seq = 0;
        bool consumed = false;
    };

    // `take_seq` gives the record its number.
    template <class TakeSeq>
    void push(R record, TakeSeq&& take_seq) {
        entries_.with([&](std::deque<Entry>& entries) {
            const uint64_t seq = take_seq();
            entries.push_back(Entry{std::move(record), seq, false});
            while (entries.size() > kCapacity) entries.pop_front();
        });
        changes.set(changes.get() + 1);
    }

    // The oldest unconsumed record numbered at or above `since` that passes
    // the test, marked consumed.
    std::optional<R> take(uint64_t since, const std::function<bool(const R&)>& test) {
        return entries_.with([&](std::deque<Entry>& entries) -> std::optional<R> {
            for (auto& e : entries) {
                if (e.seq < since || e.consumed || !test(e.record)) continue;
                e.consumed = true;
                return e.record;
            }
            return std::nullopt;
        });
    }

    // Whether any entry, consumed or not, numbered at or above `since`
    // passes the test; marks nothing.
    bool any_since(uint64_t since, const std::function<bool(const R&)>& test) const {
        return entries_.with([&](const std::deque<Entry>& entries) {
            for (const auto& e : entries)
                if (e.seq >= since && test(e.record)) return true;
            return false;
        });
    }

    // The newest record numbered at or above `since` that passes the test,
    // consumed or not; marks nothing.
    std::optional<R> newest_since(uint64_t since, const std::function<bool(const R&)>& test) const {
        return entries_.with([&](const std::deque<Entry>& entries) -> std::optional<R> {
            for (auto it = entries.rbegin(); it != entries.rend() && it->seq >= since; ++it)
                if (test(it->record)) return it->record;
            return std::nullopt;
        });
    }

    std::deque<Entry> entries() const { return entries_.get(); }

    Watch<uint64_t> changes{0};

private:
    Locked<std::deque<Entry>> entries_;
};

// Whether a response's URL contains `text` (case-sensitive; the empty text
// is in every URL) and, when a method is given, its method equals it with
// ASCII letters compared without case.
bool response_matches(const NetworkResponse& response, const std::string& text,
                      const std::optional<std::string>& method);

class PageEvents {
public:
    // New requests are tracked while fewer than this many are in flight.
    static constexpr size_t kMaxRequests = RequestTable::kMaxInFlight;

    // The context's request table, shared with its capture when there is one.
    explicit PageEvents(std::shared_ptr<RequestTable> requests = std::make_shared<RequestTable>())
        : requests_(std::move(requests)) {}

    Watch<uint64_t> marks_completed{0};
    // The settle pause's flushes of the event pump, counted apart from the
    // input marks so that neither ends the other's wait.
    Watch<uint64_t> flushes_completed{0};

    // The number the next event will take.
    uint64_t next_seq() const;
    // The sequence reached at the last input-action mark.
    uint64_t mark() const;
    // The marks asked of the pump so far, for the tests that count them.
    uint64_t marks_requested_for_testing() const;
    // Counts one more mark (flush) asked of the pump; its number.
    uint64_t request_mark();
    uint64_t request_flush();

    EventList<DialogEvent> dialogs;
    EventList<NetworkResponse> responses;
    EventList<DownloadEvent> downloads;
    EventList<FileChooserEvent> file_choosers;

    void push_dialog(DialogEvent e) { dialogs.push(std::move(e), [this] { return take_seq(); }); }
    void push_download(DownloadEvent e) { downloads.push(std::move(e), [this] { return take_seq(); }); }
    void push_file_chooser(FileChooserEvent e) { file_choosers.push(std::move(e), [this] { return take_seq(); }); }
    void push_response(NetworkResponse e) { responses.push(std::move(e), [this] { return take_seq(); }); }

    // Dialogs whose message contains the text.
    std::optional<DialogEvent> take_matching(uint64_t since, const std::string& text);
    std::optional<FileChooserEvent> take_matching_for_dispatch(uint64_t since);
    // Downloads whose suggested file name contains the text.
    std::optional<DownloadEvent> take_matching_for_download(uint64_t since, const std::string& text);
    // Responses whose URL contains `url_text`, with the method (ASCII case
    // ignored) and not before `floor` when given.
    std::optional<NetworkResponse> take_matching_for_waits(uint64_t since, const std::string& url_text,
                                                          const std::optional<std::string>& method,
                                                          std::optional<double> floor);

    // A dismissed beforeunload dialog of this page numbered at or above `since`.
    bool saw_beforeunload(uint64_t since, uint64_t page) const;

    void set_dialog_answer(DialogAnswer answer);
    DialogAnswer dialog_answer() const;

    // Marks the input action: the page time now, the sequence reached.
    void mark_input_action();
    std::optional<double> last_action_time() const;
    std::optional<double> clock_offset() const;
    void set_clock_offset(double offset);

    // The requests in flight, in the context's request table.
    void track_network_event(const CdpEvent& event, uint64_t page);
    void note_blocked_request(const std::optional<std::string>& session, const std::optional<std::string>& network_id,
                              const std::string& url, const std::string& method, uint64_t page);
    size_t requests_in_flight() const;
    const std::shared_ptr<RequestTable>& request_table() const { return requests_; }

private:
    // The numbering, the marks and the answer policy. A list's lock is
    // taken before this one, never after it.
    struct EventState {
        uint64_t next_seq = 0;
        uint64_t mark = 0;  // next_seq at the last input-action mark
        uint64_t marks_requested = 0;
        uint64_t flushes_requested = 0;
        std::optional<double> action_time;
        std::optional<double> clock_offset;
        DialogAnswer dialog_answer;
    };
    // The next event's number, taken.
    uint64_t take_seq();

    Locked<EventState> state_;
    std::shared_ptr<RequestTable> requests_;
};

// The internal event that asks the pump for an input-action mark.
inline bool is_mark_event(const CdpEvent& event) { return event.method == std::string("\0mark", 5); }

// The internal event by which the settle pause learns that the pump took
// every event queued before it.
inline bool is_flush_event(const CdpEvent& event) { return event.method == std::string("\0flush", 6); }

// Queues a flush behind what the browser already delivered and waits until
// the pump took it, at most until `deadline`; false when it did not (no
// channel, or the time ran out).
boost::asio::awaitable<bool> flush_page_events(PageEvents& events, const EventSender& sender,
                                               Clock::time_point deadline);

// Requests an input-action mark before an input action: queues the mark
// event behind what the browser already delivered and waits up to a second
// for the pump to take it; marks directly when the stream is closed or the
// pump does not answer in time.
boost::asio::awaitable<void> request_input_mark(PageEvents& events, const EventSender& sender);

}  // namespace mendrel::runner
