#pragma once
// The work of the engine task inside one engine context: the bridge, the
// script, the hand-over to the cleanup phase when the script registered
// cleanup functions, and the script's uncaught error, if any. (The task
// itself runs it in a script host: runner/engines/script/host/script_task.hpp.)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runner/engines/script/bridge.hpp"
#include "runner/engines/script/engine.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/engines/script/request.hpp"

namespace mendrel::runner {

struct ScriptError {
    std::string message;
    std::optional<uint32_t> line;

    bool operator==(const ScriptError&) const = default;
};

inline constexpr size_t kScriptStackLimit = 1u << 20;
// The stack a thread needs to hold the engine's stack limit with room to spare.
inline constexpr size_t kScriptThreadStack = 4u << 20;

// Whether the engine must interrupt the running script.
bool deadline_interrupt(RunControl& control);

// A context's bridge and prelude, set up before its run is known (a script
// host does it before it reports ready).
struct PreparedBridge {
    EngineValue start;
    CleanupCount cleanup_count;
};
// Sets up the bridge for a run to come; a failure is told as that run's.
std::variant<PreparedBridge, ScriptError> prepare_engine_context(EngineContext& context, RequestSender sender);
// The work inside a prepared context: params, script, hand-over and cleanup.
std::optional<ScriptError> run_prepared_context(EngineContext& context, PreparedBridge prepared,
                                                RequestSender sender, std::string_view params_text,
                                                std::string_view script, std::string_view lines_text = {});

// An uncaught value as the run tells it: an Error's name and message, a
// string, an object's `message` when that is a string; its line is the
// newest test.js frame of the error's own stack, or of the stack where the
// value was thrown (`throw_stack`, which any thrown value has).
ScriptError describe_uncaught(EngineContext& context, const EngineValue& thrown,
                              const EngineValue* throw_stack = nullptr);

// What a script that queued a promise job is told at its end: jobs never run.
inline constexpr const char* kQueuedJobText =
    "a promise job was queued and never runs: the test API is synchronous (no Promise, .then, async or await)";
std::optional<ScriptError> script_error_from_eval(EngineContext& context, EngineOutcome& outcome);

// Compiles the script as global code under "test.js" without running it.
std::optional<ScriptError> compile_script_only(EngineContext& context, std::string_view script);
// Compiles the code as the strict body of a function, as a test module's
// code runs in the joined script, without running it; lines are the code's.
std::optional<ScriptError> compile_module_code_only(EngineContext& context, std::string_view code);

}  // namespace mendrel::runner
