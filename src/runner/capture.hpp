#pragma once
// A page's captured console messages and network requests, and a run's step
// trace entries, with their JSON writers.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"

namespace mendrel::runner {

// One console message (console API call, log entry or thrown exception).
struct ConsoleEntry {
    uint64_t offset_ms = 0;  // since the run began
    uint32_t step = 0;       // set when the evidence is rendered
    std::string level;
    std::string text;
    std::optional<std::string> source;  // "url:line", see console_source_text
    std::optional<uint64_t> page;       // the page's number in the run
};

// One network request of a page.
struct NetworkEntry {
    uint64_t offset_ms = 0;
    uint32_t step = 0;  // set when the evidence is rendered
    std::string method;
    std::string url;
    std::string resource_type;
    std::optional<uint32_t> status;
    std::optional<uint64_t> duration_ms;
    std::optional<uint64_t> encoded_bytes;
    std::optional<std::string> failed;  // the failure text
    bool blocked = false;
    bool download = false;
    std::optional<uint64_t> page;
};

// One step record of a page's trace.
struct TraceEntry {
    uint32_t step = 0;
    std::string op;
    json::Json selector;  // null when none
    json::Json arg;       // null when none
    std::optional<uint32_t> line;
    uint64_t offset_ms = 0;
    uint64_t duration_ms = 0;
    std::string outcome;
    std::optional<std::string> error;
    std::optional<std::string> in_frame;
    json::Json result;  // null when none
    // The live frame taken at this step, by its key.
    std::optional<uint32_t> frame;
};

// What a page captured, with the counts of entries it had to discard.
struct PageCapture {
    mutable std::mutex mutex;
    std::vector<ConsoleEntry> console;
    uint64_t console_dropped = 0;
    std::vector<NetworkEntry> network;
    uint64_t network_dropped = 0;
    // Counted sizes of the kept entries, held to the logs' byte bound.
    uint64_t console_bytes = 0;
    uint64_t network_bytes = 0;
    // Offsets of the entries recorded here are measured from this instant.
    Clock::time_point started = Clock::now();
    // Child DevTools sessions and the page each belongs to.
    std::map<std::string, uint64_t> session_pages;
};

// Objects with every key of the record; absent values are null.
json::Json console_entry_json(const ConsoleEntry& entry);
json::Json network_entry_json(const NetworkEntry& entry);
// Without the frame reference (see trace_entry_json in capture_docs.hpp).
json::Json trace_entry_fields_json(const TraceEntry& entry);

}  // namespace mendrel::runner
