#pragma once
// The runner side of an exploration session: one browser page or one
// desktop application held open for a remote assistant, driven by short
// scripts one request at a time. The session keeps its surface, its run
// control and its live state across requests; every request gets a fresh
// run result. The session lives behind its own first-come-first-served
// lock (`ExploreSessionSlot`); the owner's sweep only ever tries it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/async_lock.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/masked_text.hpp"
#include "core/result.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/vocabulary/result/run_result.hpp"
#include "runner/orchestration/run_session.hpp"
#include "runner/mask/text_masker.hpp"
#include "documents/objects/worker.hpp"

namespace mendrel::runner {

class LiveState;

// A session ends once idle this long (from the start of its latest
// request) or open this long.
inline constexpr std::chrono::seconds kExploreIdleLimit{600};
inline constexpr std::chrono::seconds kExploreAgeLimit{1800};
// The session's run control: the opening and each script get 30 s, the
// answer phase 15 s.
inline constexpr std::chrono::seconds kExploreScriptBudget{30};
inline constexpr std::chrono::seconds kExploreAnswerBudget{15};
// The desktop application has this long to open.
inline constexpr std::chrono::seconds kExploreAppStartLimit{45};
// Each page fact, snapshot and screenshot of an answer has this long.
inline constexpr std::chrono::seconds kExploreAnswerStepLimit{10};
// The pause before an answer's screenshot.
inline constexpr std::chrono::milliseconds kExploreScreenshotPause{400};
// Each DevTools command of a closing session has this long, so that a
// browser that stops answering cannot hold up whoever closes it.
inline constexpr std::chrono::seconds kExploreCloseCommandLimit{10};

inline constexpr char kExploreNoSnapshot[] = "(no snapshot: the page did not answer)\n";
inline constexpr char kExploreHostHint[] =
    "if the page needs one of these hosts (scripts, styles, APIs; not trackers), add it to allowHosts and start a "
    "new session\n";

// The state after a request, as the assistant receives it: every text
// masked with the session's secrets, the page's address, title and app cut
// as a live view shows them.
struct ExploreAnswer {
    MaskedText url;
    MaskedText title;
    MaskedText snapshot;
    std::optional<MaskedText> message;
    std::optional<MaskedText> output;
    std::optional<MaskedText> app;
    std::optional<std::string> screenshot;  // Base64 of the picture's bytes
    std::optional<uint32_t> line;
    RunOutcome result = RunOutcome::Error;

    // The JSON object of the answer (keys in ascending byte order; `app`
    // only when present, null for a missing message, line, output or
    // screenshot).
    json::Json to_value() &&;

    friend bool operator==(const ExploreAnswer&, const ExploreAnswer&) = default;
};

// The runner-side record of one session.
class ExploreSession {
public:
    // The session's own test record; each request runs one built from it
    // with the request's script.
    std::shared_ptr<const PreparedTest> prepared;
    // Its secrets ready for masking: built once, shared by every request.
    Secrets secrets;
    // The opened browser context, or the desktop application's session.
    RunSession surface;
    // The browser the context is in, whose end or silence ends the
    // session's script runs as any run's; none for an application.
    std::optional<ContextBrowser> browser;
    Clock::time_point opened_at{};
    Clock::time_point last_used{};
    std::shared_ptr<RunControl> control;
    std::shared_ptr<LiveState> live;
    bool closed = false;
    // The latest run's outcome (0 passed, 1 failed, 2 error).
    uint8_t outcome = 0;
    // Why the session ended its desktop worker, once it did: the worker
    // left a request unanswered ("desktop: the worker did not answer {op}
    // for {n}s and was ended").
    std::optional<std::string> worker_ended;

    Surface current_surface() const { return surface.surface(); }
    bool is_desktop() const { return surface.desktop != nullptr; }

    // Ends the session once: sets the closed flag, finishes the live state
    // with the outcome and "the session ended", and closes the browser
    // context (each DevTools command within `command_limit`; the files
    // folder removed) or the application. Never fails; the caller holds the
    // session's lock.
    boost::asio::awaitable<void> close(Clock::duration command_limit = kExploreCloseCommandLimit);
};

// A session behind its lock: waiters are served in arrival order, and the
// session is reached only through the guard that holds it.
struct ExploreSessionSlot : AsyncLocked<ExploreSession> {
    using AsyncLocked::AsyncLocked;
};

// The closed flag is set, the desktop worker's link is no longer open, or
// the session's page crashed or its DevTools connection closed. The caller
// holds the session's lock.
bool run_target_gone(const ExploreSession& session);

// Asks a desktop session's worker its state within 10 s, as a run's end
// asks it to close: one that leaves the question (or a request before it,
// such as one the script's end cut) unanswered is ended, and the session
// keeps why in `worker_ended`. Nothing for a browser session, or a worker
// already gone.
boost::asio::awaitable<void> check_session_worker(ExploreSession& session);

// The earlier of the latest request's start + 600 s and the opening + 1800 s.
Clock::time_point session_deadline(const ExploreSession& session);

// Whether the sweep ends the session at `now`: its lock is free (tried,
// never waited for) and it is due or its target is gone. A session busy
// with a request is never due.
bool session_due(ExploreSessionSlot& slot, Clock::time_point now);

// What an open is given to open on: the shared browser, or the desktop
// worker with its application starter.
using ExploreEngine = RunEngine;

// The session's own test record for these options: named "explore", the
// script budget as its timeout, the service bounds, the options' target
// and secrets, no script.
Result<std::shared_ptr<const PreparedTest>, std::string> session_prepared_test(const documents::OpenOptions& options);

struct ExploreOpened {
    std::shared_ptr<ExploreSessionSlot> slot;
    ExploreAnswer answer;
    // The session's secrets, for what the opener writes of it.
    Secrets secrets;
};

// Opens the session of an `open` request and runs its first, empty script
// (the first navigation): the session with the first answer, or the error
// text ("runner: the session's target does not match the engine",
// "browser: opening a page timed out", "browser: {}", the text of the
// desktop state check, "start: {} did not open within 45s", "start: {}").
boost::asio::awaitable<std::variant<ExploreOpened, std::string>> open_explore_page(ExploreEngine engine,
                                                                                 documents::OpenOptions options,
                                                                                 std::shared_ptr<LiveState> live);

// Serves a `do` (its script) or an `observe` (the empty script) on the
// session; the caller holds the session's lock. Always answers.
boost::asio::awaitable<ExploreAnswer> serve_explore_request(ExploreSession& session, std::string script,
                                                            bool screenshot);

// One script run in the session, with the session's own test record.
boost::asio::awaitable<RunResult> run_explore_script(ExploreSession& session, std::string script,
                                                     bool first_navigation);

// The answer of a finished run: the page facts, the snapshot, the optional
// screenshot and the run's outcome, every text masked with the session's
// secrets.
boost::asio::awaitable<ExploreAnswer> answer_explore_request(RunResult result, ExploreSession& session,
                                                             bool screenshot);

}  // namespace mendrel::runner
