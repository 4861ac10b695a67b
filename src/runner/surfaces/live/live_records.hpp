#pragma once
// What a live view receives of one run: the state record a frame carries,
// the picture, the frame itself, and what posting a frame gave. Every text
// of a record is a MaskedText: masked with the run's secrets and cut, by
// the live state that makes the record.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "core/masked_text.hpp"
#include "core/uuid.hpp"
#include "runner/vocabulary/control/run_holder.hpp"
#include "runner/vocabulary/result/run_result.hpp"

namespace mendrel::runner {

enum class EngineKind : uint8_t { browser = 0, desktop = 1 };

// One step as a viewer sees it; no result while the step runs.
struct LiveStep {
    MaskedText name;
    std::optional<StepOutcome> result;
    uint64_t duration_ms = 0;

    friend bool operator==(const LiveStep&, const LiveStep&) = default;
};

// The operation under way: `since_ms` counts from the run's start.
struct LiveAction {
    MaskedText op;
    // As a record keeps them: masked, each text cut (kept_json_value).
    std::optional<json::Json> selector;
    std::optional<json::Json> arg;
    std::optional<uint32_t> line;
    uint64_t since_ms = 0;

    friend bool operator==(const LiveAction&, const LiveAction&) = default;
};

struct LiveEnded {
    RunOutcome result = RunOutcome::Passed;
    std::optional<MaskedText> message;

    friend bool operator==(const LiveEnded&, const LiveEnded&) = default;
};

// A self-contained copy of a run's live state, as one frame carries it.
struct LiveStateRecord {
    Uuid run_id;  // nil while none is known
    MaskedText test;
    RunKind kind = RunKind::monitor;
    EngineKind engine = EngineKind::browser;
    std::chrono::system_clock::time_point started_at;
    std::vector<LiveStep> steps;
    uint32_t steps_more = 0;
    std::optional<LiveAction> action;
    std::vector<MaskedText> output;
    uint32_t output_dropped = 0;
    std::optional<MaskedText> location;
    std::optional<uint32_t> page;
    std::optional<uint32_t> pages;
    std::optional<MaskedText> note;
    std::optional<LiveEnded> ended;

    friend bool operator==(const LiveStateRecord&, const LiveStateRecord&) = default;
};

// A picture as a frame carries it: `data` is standard Base64.
struct FramePicture {
    std::string media_type;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string data;
};

struct LiveFrame {
    uint64_t seq = 0;
    std::optional<LiveStateRecord> state;
    std::optional<FramePicture> frame;
};

// What posting one frame gave: go on, stop this view, or try again later.
enum class LivePostOutcome { Watching, Stop, Retry };

// Posts one frame of the view.
using LivePost = std::function<boost::asio::awaitable<LivePostOutcome>(Uuid view, LiveFrame frame)>;

}  // namespace mendrel::runner
