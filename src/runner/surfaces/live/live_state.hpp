#pragma once
// The live account of one run as its viewers see it: which test runs and
// since when, its steps, the operation under way, the last printed lines,
// where it is and how it ended. The run writes it; view loops read it.
//
// Every text that can carry a secret is masked with the run's secrets and
// cut to 1024 bytes before a viewer sees it. One short lock guards the
// fields; nothing waits while holding it. `changes` moves on, waking every
// waiting view loop, on a start, an end, and an operation that changed
// what is shown: several views of one run each see every change.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/mask/text_masker.hpp"
#include "core/uuid.hpp"
#include "runner/surfaces/live/live_records.hpp"
#include "runner/surfaces/live/session_handle.hpp"
#include "runner/vocabulary/result/run_helpers.hpp"
#include "runner/vocabulary/result/run_result.hpp"

namespace mendrel::runner {

inline constexpr size_t kLiveStepsKept = 64;
inline constexpr size_t kLiveOutputKept = 50;

class LiveState {
public:
    // Only the relay creates states; `run_id` stays when the start gives
    // another.
    static std::shared_ptr<LiveState> create(std::string test, RunKind kind, EngineKind engine,
                                             std::optional<Uuid> run_id);
    LiveState(std::string test, RunKind kind, EngineKind engine, std::optional<Uuid> run_id);
    virtual ~LiveState() = default;
    LiveState(const LiveState&) = delete;
    LiveState& operator=(const LiveState&) = delete;

    // The run begins: its id (unless one was given at creation), its start
    // on the wall clock and the secrets its texts are masked with. Wakes a
    // view loop.
    virtual void start_run(const Uuid& run_id, std::chrono::system_clock::time_point started_at,
                           const Secrets& secrets);
    // The run's page or desktop from which pictures are taken; none stops
    // that.
    virtual void attach(std::optional<SessionHandle> target);
    // The operation the script now executes.
    virtual void begin_action(const std::string& op, const std::optional<json::Json>& selector,
                              const std::optional<json::Json>& arg, std::optional<uint32_t> line);
    // The operation ended; `changed` wakes a view loop.
    virtual void end_action(bool changed);
    // The run's whole step list and the open step's start (none when no
    // step runs); the last 64 are kept.
    virtual void set_steps(std::span<const Step> steps, std::optional<Clock::time_point> open);
    // One printed text as printed: its lines, masked and cut, join the last
    // 50.
    virtual void append_output(std::string_view text);
    // The run's end, replacing an earlier one; the message is masked and
    // cut. Wakes a view loop.
    virtual void finish(RunOutcome result, const std::optional<std::string>& message);

    bool is_started() const;
    bool is_ended() const;
    EngineKind engine() const { return engine_; }
    bool has_target() const;
    // The attached page or desktop, when there is one.
    std::optional<SessionHandle> target() const;
    // The title of the window the latest desktop picture showed.
    void set_location(std::string title);
    // The secrets the state masks with (none before the start).
    Secrets secrets() const;

    // Returns once the run has started.
    boost::asio::awaitable<void> wait_started() const;
    // The record a frame carries; none before the start. `page`, `pages`
    // and `note` are left to the view loop.
    std::optional<LiveStateRecord> snapshot() const;
    // Why a desktop picture is late: the worker is busy with another
    // request. None for a browser or when nothing else is pending.
    std::optional<std::string> busy_note() const;

    // The version moves on at every change a view shows at once. A view
    // reads the version before it looks at the state and then waits for
    // it to move past that, so no change between the two is missed.
    const Watch<uint64_t>& changes() const { return changes_; }

private:
    struct OpenAction {
        std::string op;
        std::optional<json::Json> selector;
        std::optional<json::Json> arg;
        std::optional<uint32_t> line;
        Clock::time_point since;
    };

    // Wakes every view waiting on this run.
    void wake_views();

    Watch<uint64_t> changes_{0};
    const EngineKind engine_;

    struct Fields {
        std::optional<SessionHandle> target;
        std::string test;
        std::vector<LiveStep> steps;
        uint32_t steps_more = 0;
        std::deque<MaskedText> output;
        uint32_t output_dropped = 0;
        std::optional<OpenAction> action;
        std::optional<std::string> location;
        std::optional<LiveEnded> ended;
        std::optional<Clock::time_point> step_started;
        std::chrono::system_clock::time_point started_at;
        std::optional<Clock::time_point> started;
        Secrets secrets;
        std::optional<Uuid> run_id;
        RunKind kind{};
    };
    Locked<Fields> fields_;
};

// A selector or argument as a viewer sees it: as a record keeps it
// (kept_json_value).
json::Json live_json_value(const Secrets& secrets, const json::Json& value);

}  // namespace mendrel::runner
