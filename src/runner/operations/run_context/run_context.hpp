#pragma once
// The vocabulary of one test run: the test as a run receives it
// (`PreparedTest`), what the caller asks of the run (`RunOptions`), the live
// view a run may feed, and the run's working record
// (`RunContext`) that the step loop, the step evidence, the waits and the
// dispatcher share while the script runs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/proxy_settings.hpp"
#include "core/result.hpp"
#include "platform/path.hpp"
#include "runner/mask/secrets.hpp"
#include "core/uuid.hpp"
#include "runner/vocabulary/result/evidence_sink.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/vocabulary/result/run_result.hpp"
#include "runner/vocabulary/result/script_lines.hpp"
#include "runner/vocabulary/result/trace.hpp"
#include "runner/surfaces/common/surface.hpp"
#include "documents/objects/delivered_browser.hpp"
#include "documents/objects/files.hpp"
#include "documents/run_bounds.hpp"

namespace mendrel::runner {

// The limits of one run (the two fixed sets: documents/run_bounds.hpp).
using documents::RunBounds;

// The test's secrets as this run sees them.
struct TestSecrets {
    // Name -> value, ordered by name.
    std::map<std::string, std::string> known;
    // Names of the test whose value this run does not receive, with the
    // reason when one is given.
    std::map<std::string, std::optional<std::string>> withheld;
};

// Nothing when the run may use the secret `name`, else why not:
// "{} has no value here: {}" for a withheld one, "{} is not one of the
// test's secrets" for an unknown one.
std::optional<std::string> lookup_secret(const TestSecrets& secrets, const std::string& name);

// What a test drives: a browser (its delivered browser settings) or a
// desktop application.
using TestTarget = std::variant<documents::Browser, documents::Desktop>;

struct TestInputs;
struct TestChanges;
class PreparedTest;
Result<std::shared_ptr<const PreparedTest>, std::string> build_prepared_test(TestInputs inputs);
std::shared_ptr<const PreparedTest> build_prepared_test(const PreparedTest& from, TestChanges changes);

// The test as a run receives it; read only for the whole run. Only its
// builder (run_context/prepared_builder.hpp) makes one, and hands it out
// behind a const handle, so no caller edits a built test.
class PreparedTest {
public:
    TestTarget target;
    std::string name;
    std::string script;  // its modules already joined in
    std::string script_hash;
    std::optional<std::string> monitor;
    std::optional<std::string> environment;
    int64_t revision = 0;
    Clock::duration timeout{};  // the test's own timeout
    RunBounds bounds;
    TestSecrets secrets;
    TestFiles files;
    json::Json params = json::Json::object();
    documents::EvidenceMode evidence = documents::EvidenceMode::failure;
    // Start the network and console capture even when the evidence mode is
    // off.
    bool always_capture = false;
    // The script (as joined) has already passed the check with the test's
    // own parameter and file lists, which finds all the run's check would:
    // the run does not check it again.
    bool script_checked = false;
    // Where the script's lines stand in the files as written (local runs);
    // empty for runs the service delivers.
    ScriptLines lines;
    // Byte ranges of the script that cannot run: a module's exported
    // functions the test never imports (local runs; empty otherwise).
    std::vector<std::pair<uint64_t, uint64_t>> unreachable;

    bool is_desktop() const { return std::holds_alternative<documents::Desktop>(target); }

    PreparedTest& operator=(const PreparedTest&) = delete;

private:
    PreparedTest() = default;
    PreparedTest(const PreparedTest&) = default;

    friend Result<std::shared_ptr<const PreparedTest>, std::string> build_prepared_test(TestInputs inputs);
    friend std::shared_ptr<const PreparedTest> build_prepared_test(const PreparedTest& from, TestChanges changes);
};

// The live account of a run that its viewers see; local runs have none.
class LiveState;
class BrowserLife;

// What the caller asks of one run; read only.
struct RunOptions {
    std::optional<std::string> stop_after_step;
    std::vector<std::string> extra_allow_hosts;
    ProxySettings proxy = ProxySettings::direct();
    std::optional<platform::Path> downloads_dir;  // where finished downloads are kept
    uint64_t skipped_since_last = 0;
    std::shared_ptr<CancelSignal> cancel;
    std::shared_ptr<LiveState> live;
    // Evidence of every step whatever the evidence mode, with no budget and
    // step-numbered part names.
    bool full_evidence = false;
    // Keep the operation trace whatever the evidence mode.
    bool force_trace = false;
    // Takes each kept evidence item's bytes as it is taken; the result's
    // items then carry their records only.
    std::shared_ptr<EvidenceSink> evidence_sink;
};

// The name of the frame the element lookup found its element in, written
// from inside the operation.
class FrameSlot {
public:
    void set(std::optional<std::string> name) { value_.set(std::move(name)); }
    std::optional<std::string> take() { return value_.take(); }

private:
    Locked<std::optional<std::string>> value_;
};

struct RunContext;

// Carries out one operation of the script API on the run's surface: its
// JSON answer or its step error. Run setup gives the run the real one;
// tests give their own.
using ScriptDispatcher = std::function<boost::asio::awaitable<StepResult<json::Json>>(
    RunContext& run, const std::string& op, const std::vector<json::Json>& args)>;

// How a phase of the script ended, or how a step closed the run: the
// outcome and the message.
struct PhaseOutcome {
    StepOutcome outcome = StepOutcome::Passed;
    std::optional<std::string> message;

    bool operator==(const PhaseOutcome&) const = default;
};

// The record of one running run, owned by the run's task and lent to the
// step loop and the operations for one call at a time.
struct RunContext {
    // Masking with `secrets`, the run's one table (test_secrets of the test).
    RunContext(std::shared_ptr<const PreparedTest> test, std::shared_ptr<const RunOptions> options,
               std::shared_ptr<RunControl> control, Uuid run_id, Clock::time_point run_started, Secrets secrets);
    // With a table of its own made of the test's known secrets, for a
    // record that is the run's only masker.
    RunContext(std::shared_ptr<const PreparedTest> test, std::shared_ptr<const RunOptions> options,
               std::shared_ptr<RunControl> control, Uuid run_id, Clock::time_point run_started);

    std::shared_ptr<const PreparedTest> test;
    std::shared_ptr<const RunOptions> options;
    std::shared_ptr<RunControl> control;
    Uuid run_id;
    // The test's known secrets, ready for masking.
    Secrets secrets;

    std::vector<Step> steps;
    std::string output;
    bool output_truncated = false;
    std::vector<Evidence> evidence;
    uint64_t evidence_bytes = 0;
    std::vector<SoftFailure> soft_failures;
    std::optional<std::string> pending_soft_message;

    Clock::time_point run_started;
    Clock::time_point step_started;
    bool step_open = false;
    bool step_replaceable = false;
    uint32_t actions = 0;

    // Present once the script's main phase ended (the cleanup phase).
    std::optional<PhaseOutcome> main_outcome;
    // The index of the cleanup phase's first step, once it began.
    std::optional<size_t> cleanup_steps_from;
    // When the script (its cleanup included) came to its end, once it did:
    // what it did is in time when this is; the last step's evidence after
    // it is not the script's.
    std::optional<Clock::time_point> script_ended;
    // Whether a call of the current phase was answered with an error (its
    // own failure, or the run's end refusing it).
    bool call_refused = false;
    // The life of the browser the run is on; none for a desktop run or a
    // browser not watched.
    std::shared_ptr<const BrowserLife> browser_life;

    OperationDetails details;
    FrameSlot in_frame_slot;

    // Milliseconds of app.wait granted so far in this run; never above the
    // run's wait limit.
    uint64_t explicit_wait_ms = 0;

    // The operations the step loop hands on; without one every operation
    // fails.
    ScriptDispatcher dispatcher;

    // The run's page or desktop; absent until the session opened.
    std::optional<Surface> surface;
    // The operation trace; absent when the run keeps none.
    std::unique_ptr<RunTrace> trace;

    // Evidence part names handed out so far.
    std::set<std::string> part_names;
    // Screenshots the script's app.screenshot calls captured so far.
    uint32_t screenshots = 0;

    bool in_cleanup() const { return main_outcome.has_value(); }
    const RunBounds& bounds() const { return test->bounds; }
    // Whether the run acts on the desktop: its surface's kind once it has
    // one, else its test's.
    bool on_desktop() const { return surface ? surface->desktop() != nullptr : test->is_desktop(); }
    LiveState* live() const { return options->live.get(); }
};

}  // namespace mendrel::runner
