#pragma once
// The engine task: runs one test's script in an engine context of its own,
// bounded by memory, stack and the run's deadlines, hands over to the
// cleanup phase when the script registered cleanup functions, and gives the
// script's uncaught error, if any.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runner/script/engine.hpp"
#include "runner/run/run_control.hpp"
#include "runner/script/request.hpp"

namespace mendrel::runner {

struct ScriptError {
    std::string message;
    std::optional<uint32_t> line;

    bool operator==(const ScriptError&) const = default;
};

inline constexpr size_t kScriptMemoryLimit = 64u << 20;
inline constexpr size_t kScriptStackLimit = 1u << 20;
// The stack a thread needs to hold the engine's stack limit with room to spare.
inline constexpr size_t kScriptThreadStack = 4u << 20;
inline constexpr const char* kScriptFileName = "test.js";

// Runs on a blocking thread; returns when the script (and its cleanup
// functions, when they ran) ended or was interrupted.
std::optional<ScriptError> run_script_task(std::string script, std::string params_text, RequestSender sender,
                                           std::shared_ptr<RunControl> control);

// Runs the engine task on a thread of the blocking pool and awaits its
// result; a task that fails to complete gives "script engine: {}".
boost::asio::awaitable<std::optional<ScriptError>> spawn_script_task(boost::asio::thread_pool& pool,
                                                                     std::string script, std::string params_text,
                                                                     RequestSender sender,
                                                                     std::shared_ptr<RunControl> control);

// Whether the engine must interrupt the running script.
bool deadline_interrupt(RunControl& control);

// The work inside the context: bridge, script, hand-over and cleanup.
std::optional<ScriptError> run_in_engine_context(EngineContext& context, RequestSender sender,
                                                 std::string_view params_text, std::string_view script);

ScriptError describe_uncaught(EngineContext& context, const EngineValue& thrown);
std::optional<ScriptError> script_error_from_eval(EngineContext& context, EngineOutcome& outcome);

// Compiles the script as global code under "test.js" without running it.
std::optional<ScriptError> compile_script_only(EngineContext& context, std::string_view script);

}  // namespace mendrel::runner
