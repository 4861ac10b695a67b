#pragma once
// What the pages of one run did on the network and wrote to their consoles:
// the console and network records and the run's capture store that keeps
// them within their bounds (2000 records and 256 KiB of measured JSON per
// list, texts cut to 1024 bytes).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "runner/engines/capture/request_table.hpp"
#include "runner/mask/secrets.hpp"

namespace mendrel::runner {

struct CdpEvent;

inline constexpr size_t kCaptureMaxEntries = 2000;
inline constexpr uint64_t kCaptureMaxBytes = 262144;
// The extra cost of a record for a request the browser announced: it holds
// a request table entry besides its JSON.
inline constexpr uint64_t kAnnouncedRequestCost = 96;

// One console message (console API call, log entry, thrown exception or
// runner note).
struct ConsoleEntry {
    uint64_t offset_ms = 0;  // since the capture's start
    uint64_t step = 0;       // set when the evidence is built
    std::string level;       // "log", "info", "warning", "error" or "debug"
    std::string text;
    std::optional<std::string> source;  // "url:line", or "runner"
    std::optional<uint64_t> page;       // absent for the run's first page
};

// One request or WebSocket of a page, or one `app.request` call.
struct NetworkEntry {
    uint64_t offset_ms = 0;
    uint64_t step = 0;  // set when the evidence is built
    std::string method;
    std::string url;
    std::string resource_type;
    std::optional<uint16_t> status;
    std::optional<uint64_t> duration_ms;
    std::optional<uint64_t> encoded_bytes;
    std::optional<std::string> failed;  // why it failed
    bool blocked = false;
    bool download = false;
    std::optional<uint64_t> page;
    // The browser's start time in seconds, only for measuring the duration;
    // never written out.
    std::optional<double> started;

    // Duration from `started` to the event's `timestamp`, when both exist.
    void finish_at(const CdpEvent& event);
    void finish_at_params(const json::Json& params);
};

// Records as JSON values: console `source` and `page` left out when absent;
// network `status`, `duration_ms`, `encoded_bytes` and `failed` null when
// absent, `download` only when true, `page` left out when absent.
json::Json console_entry_json(const ConsoleEntry& entry);
json::Json network_entry_json(const NetworkEntry& entry);

// What attributing records to steps needs of each step of the run result.
struct StepTiming {
    uint64_t offset_ms = 0;
    bool not_run = false;
};

// The records of a run's capture and the operations that keep them within
// their bounds. A plain value: the run's pages share it only inside a
// RunCaptureStore, which does every operation under its lock.
struct RunCapture {
    explicit RunCapture(Clock::time_point start = Clock::now()) : start(start) {}
    // Keeps which record each request names in the given request table (the
    // browser context's, shared with its waits).
    RunCapture(Clock::time_point start, std::shared_ptr<RequestTable> table) : start(start), requests(std::move(table)) {}

    std::vector<ConsoleEntry> console;
    uint64_t console_bytes = 0;
    uint64_t console_dropped = 0;
    std::vector<NetworkEntry> network;
    uint64_t network_bytes = 0;
    uint64_t network_dropped = 0;
    Clock::time_point start;
    // The capture's side of the request table (a copy of the capture reads
    // the same table).
    RequestRecords requests;
    std::unordered_map<std::string, uint64_t> pages;  // session id -> page number (never 0)
    // The run's secrets, when known at the start: masked in every text
    // before it is cut, so a cut never leaves part of a secret behind.
    Secrets secrets;

    // Whole milliseconds since `start`.
    uint64_t offset_now() const;

    // Adds one console record (page 0 is passed as no page); the text is cut.
    void add_console(std::optional<uint64_t> page, std::string level, std::string_view text,
                     std::optional<std::string> source);
    // Adds a record for a request the browser announced; its index when kept.
    std::optional<size_t> add_request(std::string_view url, std::string method, std::string resource_type,
                                      std::optional<double> started, std::optional<uint64_t> page);
    // Adds a record for one `app.request` call.
    void add_api_request(std::optional<uint64_t> page, std::string method, std::string_view url,
                         std::optional<uint16_t> status, std::optional<uint64_t> duration_ms,
                         std::optional<uint64_t> encoded_bytes, std::optional<std::string_view> failed);
    // The record that the event's `requestId` names, for update in place.
    NetworkEntry* find_request(const CdpEvent& event);
    NetworkEntry* find_key(const RequestKey& key);
    // The guard refused a request (or a WebSocket).
    void mark_blocked(const std::optional<std::string>& session, const std::optional<std::string>& request_id,
                      std::string_view url, std::string method, std::string resource_type);
    std::optional<uint64_t> page_of(const std::optional<std::string>& session) const;
    // A DevTools session belongs to this page (a later entry replaces it).
    void add_page_session(const std::string& session, uint64_t page);

    // Applies one Network, Runtime or Log event of a page.
    void record_event(const CdpEvent& event);

    // The evidence documents {"dropped", "entries"}, with each record's
    // step attributed from the run's steps.
    json::Json console_json(std::span<const StepTiming> steps) const;
    json::Json network_json(std::span<const StepTiming> steps) const;

    // Masks the run's secrets in every text the records hold.
    void redact(const Secrets& secrets);
};

// Marks the captured request that became the download of `url`.
void mark_network_download(RunCapture& capture, std::string_view url);

// The run's capture store as its pages share it: the event pump (the
// page's DevTools events), the guard, download events, dialogs and the
// script's requests record into it from their own threads, and the
// evidence reads it. It owns its records; each operation takes its lock
// for itself, never across a wait.
class RunCaptureStore {
public:
    // Requests are keyed in `requests`, the browser context's table when
    // given (shared with its waits), else one of the store's own.
    explicit RunCaptureStore(Clock::time_point start = Clock::now(), Secrets secrets = {},
                             std::shared_ptr<RequestTable> requests = std::make_shared<RequestTable>());
    RunCaptureStore(const RunCaptureStore&) = delete;
    RunCaptureStore& operator=(const RunCaptureStore&) = delete;

    // RunCapture's operations, each under the lock.
    void add_console(std::optional<uint64_t> page, std::string level, std::string_view text,
                     std::optional<std::string> source);
    // One `app.request` call; its record marked blocked when `blocked`.
    void add_api_request(std::optional<uint64_t> page, std::string method, std::string_view url,
                         std::optional<uint16_t> status, std::optional<uint64_t> duration_ms,
                         std::optional<uint64_t> encoded_bytes, std::optional<std::string_view> failed,
                         bool blocked = false);
    void mark_blocked(const std::optional<std::string>& session, const std::optional<std::string>& request_id,
                      std::string_view url, std::string method, std::string resource_type);
    void add_page_session(const std::string& session, uint64_t page);
    void record_event(const CdpEvent& event);
    // Marks the captured request that became the download of `url`.
    void mark_download(std::string_view url);
    json::Json console_json(std::span<const StepTiming> steps) const;
    json::Json network_json(std::span<const StepTiming> steps) const;

    // A copy of the records, their drop counts and the start, taken at one
    // moment (the request tables are left out).
    RunCapture records() const;

private:
    Locked<RunCapture> records_;
};

}  // namespace mendrel::runner
