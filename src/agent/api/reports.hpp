/*
 * Defines plain records for a host's status, its held cases and its exploration sessions, and
 * declares the functions that turn them into words, JSON or log text. A caller fills a record and
 * hands it to to_json, which picks the write_json overload for its type. Larger records hold
 * smaller ones by value, so one call writes the whole tree. The records check nothing themselves,
 * and the live ones are the runner's types, brought in by using-declarations and only written
 * here.
 */
#pragma once
// The records the agent sends to the agent listener as request bodies, and
// their writers: compact JSON, members in a fixed order, each optional
// member left out or written as null as its record says.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/rfc3339.hpp"
#include "core/uuid.hpp"
#include "agent/api/masked_answer.hpp"
#include "runner/api/live.hpp"
#include "runner/api/result_records.hpp"
#include "runner/api/run.hpp"
#include "desktop/worker_records.hpp"
#include "documents/objects/worker.hpp"

namespace mendrel::agent {

// The spelling sent comes from word(), not from the enumerator's name or position, so a new value
// needs a case there, while reordering the values leaves the JSON as it is.
enum class BrowserKind { chromium, chrome, edge };
enum class DesktopState { active, locked, disconnected, logged_off, secure_desktop, paused, failed, other };
enum class Health { healthy, degraded, failed };
using runner::EngineKind;
using runner::RunKind;

// This overload and the next four return views of string literals, which stay valid for the whole
// program.
std::string_view word(BrowserKind v);
std::string_view word(DesktopState v);
std::string_view word(RunKind v);
std::string_view word(Health v);
std::string_view word(EngineKind v);
// Outcome words for runs and steps are taken from the runner's own functions, so a change of
// spelling belongs there.
std::string_view word(runner::RunOutcome v);
std::string_view word(runner::StepOutcome v);

struct BrowserStatus {
    bool available = false;
    std::optional<BrowserKind> product;
    std::optional<std::string> version;
    uint32_t concurrency = 0;
    std::optional<std::string> message;
};

// Who holds the desktop, as DesktopStatus reports it; an unset holder there leaves the member out.
struct DesktopHolder {
    RunKind kind = RunKind::monitor;
    std::string name;
    std::optional<Uuid> case_id;  // "case"
    std::optional<Uuid> session;
    std::optional<Uuid> suite_run;
};

struct DesktopStatus {
    bool enabled = false;
    bool available = false;
    std::optional<std::string> user;
    // A number here, unlike the Uuid of the same name in DesktopHolder, though both are written
    // under the key "session".
    std::optional<uint32_t> session;
    std::optional<DesktopState> state;
    std::vector<std::string> apps;
    std::vector<std::string> app_names;
    bool admin = false;
    std::optional<desktop::Screen> screen;  // the worker protocol's record
    std::optional<DesktopHolder> holder;
    // Kept as a time point and turned into RFC 3339 text only when written.
    std::optional<Timestamp> reconnected_at;
    std::optional<std::string> message;
};

struct HostFacts {
    std::string hostname;
    std::string os;
    std::string arch;
    std::string version;
    std::optional<BrowserStatus> browser;
    std::optional<DesktopStatus> desktop;
};

struct SlotLoad {
    uint32_t busy = 0;
    uint32_t total = 0;
};

// Three separate pairs of counts, written as nested objects; no total across them is kept or sent.
struct RunLoad {
    SlotLoad monitors;
    SlotLoad cases;
    SlotLoad sessions;
};

struct ExploreStatus {
    uint32_t sessions = 0;
    bool desktop = false;
};

// The usage collector's state, as the check-in reports it.
struct UsageStatus {
    std::optional<int64_t> last_collection;
    std::optional<std::string> error;
    uint32_t products = 0;
    // Compares all three members, so a change in any of them makes two states unequal; two unset
    // optionals count as equal.
    friend bool operator==(const UsageStatus&, const UsageStatus&) = default;
};

// A default report claims healthy with no message, so whoever fills it has to set a worse state
// explicitly.
struct StatusReport {
    std::string version;
    std::optional<std::string> applied_artifact;
    Health health = Health::healthy;
    std::optional<std::string> message;
    std::optional<BrowserStatus> browser;
    std::optional<DesktopStatus> desktop;
    uint64_t results_dropped = 0;
    std::optional<ExploreStatus> explore;
    std::optional<UsageStatus> usage;
    uint32_t test_api = 0;
    std::optional<RunLoad> load;
    // Three states: unset, false and true, of which only unset leaves the member out.
    std::optional<bool> live;
};

struct CaseCapacity {
    uint32_t browser = 0;
    bool desktop = false;
};

// One case the agent reports as held when it polls; attempt goes along with the id, so the entry
// names a particular attempt at the case.
struct HeldCase {
    Uuid case_id;  // "case"
    uint32_t attempt = 0;
    bool started = false;
    std::optional<std::string> note;
};

// Both members are always written: with nothing held, the request still carries its capacity and
// an empty held list.
struct CasePollRequest {
    CaseCapacity capacity;
    std::vector<HeldCase> held;
};

struct ExplorePollBody {
    std::vector<Uuid> sessions;
    uint32_t capacity = 0;
    // Unset and empty are different statements here, so an empty list must not be folded into an
    // unset one.
    std::optional<std::vector<Uuid>> live;
};

// An answer takes only a masked one: the post's body cannot carry a
// session's text that skipped the masking.
struct ExploreAnswerBody {
    Uuid id;
    MaskedAnswer answer;
};

// Live frames: the records the runner's live views fill.
using runner::FramePicture;
using runner::LiveAction;
using runner::LiveEnded;
using runner::LiveFrame;
using runner::LiveStateRecord;
using runner::LiveStep;

// Each appends the record's compact JSON text to `out`.
void write_json(std::string& out, const BrowserStatus& v);
// Appends like the others and never clears `out`, so text already in the string stays in front of
// the object.
void write_json(std::string& out, const desktop::Screen& v);
void write_json(std::string& out, const DesktopHolder& v);
void write_json(std::string& out, const DesktopStatus& v);
void write_json(std::string& out, const HostFacts& v);
void write_json(std::string& out, const SlotLoad& v);
void write_json(std::string& out, const RunLoad& v);
void write_json(std::string& out, const ExploreStatus& v);
void write_json(std::string& out, const UsageStatus& v);
void write_json(std::string& out, const StatusReport& v);
void write_json(std::string& out, const CaseCapacity& v);
void write_json(std::string& out, const HeldCase& v);
void write_json(std::string& out, const CasePollRequest& v);
void write_json(std::string& out, const ExplorePollBody& v);
void write_json(std::string& out, const ExploreAnswerBody& v);
void write_json(std::string& out, const LiveStep& v);
void write_json(std::string& out, const LiveAction& v);
void write_json(std::string& out, const LiveEnded& v);
void write_json(std::string& out, const LiveStateRecord& v);
void write_json(std::string& out, const FramePicture& v);
void write_json(std::string& out, const LiveFrame& v);

// Starts from an empty string, so the result is exactly one record. Overloads for types of other
// namespaces, such as desktop::Screen, must be declared above this template: lookup by argument
// type would search the type's own namespace and not this one.
template <class T>
std::string to_json(const T& v) {
    std::string out;
    write_json(out, v);
    return out;
}

// Debug forms as log fields show them.
std::string debug_form(const CaseCapacity& v);
std::string debug_form(const HeldCase& v);
// Uses the single-case form for each element, so a change to that one shows up in lists as well.
std::string debug_form(const std::vector<HeldCase>& v);
std::string_view debug_form(runner::RunOutcome v);

}  // namespace mendrel::agent
