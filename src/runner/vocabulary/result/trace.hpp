#pragma once
// The run's operation trace: one entry per `app.*` operation the step loop
// carried out, with the JPEG frames taken after operations. Entries are
// bounded by count (2000) and measured size (256 KiB), frames by a byte
// limit; older ones give way to newer ones.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "runner/mask/secrets.hpp"

namespace mendrel::runner {

inline constexpr size_t kTraceMaxEntries = 2000;
inline constexpr uint64_t kTraceMaxBytes = 262144;
// Held besides an entry's JSON: its sequence and frame numbers.
inline constexpr uint64_t kTraceEntryExtraCost = 12;

// The selector an operation was given and the alternative that matched.
struct SelectorFallback {
    json::Json primary;
    json::Json matched;
    uint64_t index = 0;
};

// What the current operation leaves for its trace record.
struct OperationDetails {
    std::optional<uint64_t> page;  // the current page's index; none for 0 and on the desktop
    std::optional<json::Json> arg;
    std::optional<json::Json> result;
    std::optional<SelectorFallback> fallback;
    bool no_found = false;  // leave `found` out of the record
};

struct TraceEntry {
    uint32_t seq = 0;  // from 1, given by `RunTrace::record`
    uint64_t step = 0;
    std::string op;
    std::optional<json::Json> selector;
    std::optional<json::Json> arg;
    std::optional<uint32_t> line;
    uint64_t offset_ms = 0;
    uint64_t duration_ms = 0;
    std::string outcome;  // "passed", "failed" or "error"
    std::optional<std::string> error;
    std::optional<bool> found;
    std::optional<std::string> in_frame;
    std::optional<json::Json> result;
    std::optional<uint64_t> page;
    std::optional<SelectorFallback> fallback;
    // The frame taken after the operation; not part of the entry's JSON.
    std::optional<uint32_t> frame;
    std::optional<std::string> file;  // of the script `line` counts in; local runs only
    std::optional<uint32_t> file_line;  // the line of `file` that `line` stands on
};

// The entry's own JSON form (no `frame`): absent optionals left out, an
// absent `line` written as null.
json::Json trace_entry_json(const TraceEntry& entry);

struct TraceFrame {
    std::vector<uint8_t> jpeg;
    uint64_t step = 0;
    uint32_t number = 0;
};

// Frame number -> the evidence part number the frame was stored as.
using FrameParts = std::map<uint32_t, uint64_t>;

struct RunTrace {
    explicit RunTrace(uint64_t frames_limit) : frames_limit(frames_limit) {}

    std::deque<TraceEntry> entries;  // oldest first
    std::deque<TraceFrame> frames;   // oldest first
    uint64_t entries_bytes = 0;
    uint64_t dropped = 0;
    uint64_t frames_bytes = 0;
    uint64_t frames_limit = 0;
    uint32_t next_frame = 1;
    uint32_t next_seq = 1;
    // The run's secrets, masked in every text of an entry before it is cut
    // and measured.
    Secrets secrets;

    // Appends the entry (its `seq` assigned here) and evicts the oldest
    // while over the bounds; the newest entry's `seq`, or 0 when none is
    // left.
    uint32_t record(TraceEntry entry);
    // Gives the entry with this `seq` the next frame number and keeps the
    // picture, dropping the oldest frames past `frames_limit`; a picture
    // whose entry is gone is discarded.
    void attach_frame(uint32_t seq, std::vector<uint8_t> jpeg);
    // Masks secrets learnt after entries were recorded (costs stay).
    void redact(const Secrets& secrets);
};

// The entry's cost: compact JSON length + 1 (1025 when it cannot be written)
// + 12.
uint64_t trace_entry_cost(const TraceEntry& entry);

// Drops frames, oldest first, until `frames_bytes` is at most `limit`.
void capture_trim(RunTrace& trace, uint64_t limit);

// The entry's JSON form plus `frame`: its part number, or "dropped" when
// the frame was not stored.
json::Json trace_entry_value(const TraceEntry& entry, const FrameParts& parts);

// The trace document {"dropped", "entries"}.
json::Json capture_to_json(const RunTrace& trace, const FrameParts& parts);

// Masks secrets in every text of a JSON value (keys and strings). The value
// given whole is masked in place: a document of thousands of entries is not
// built twice, and not touched at all when the run has nothing to mask.
json::Json redact_json(const Secrets& secrets, const json::Json& value);
json::Json redact_json(const Secrets& secrets, json::Json&& value);

// A value as a record keeps it: one whose compact text passes 1024 bytes
// becomes that text, cut and masked across the cut; a shorter one is masked
// as it is (and cut when its masks make it longer).
json::Json kept_json_value(const Secrets& secrets, const json::Json& value);

// redact_json for a value of any size whose masking must end when the run
// does: none once `stop` says so (asked as redact_text_until asks it).
std::optional<json::Json> redact_json_until(const Secrets& secrets, json::Json value,
                                            const std::function<bool()>& stop);

}  // namespace mendrel::runner
