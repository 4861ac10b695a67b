#pragma once
// The road between a test script and its run: the host globals __mdr,
// __mdr_reg and __mdr_params, and the prelude that turns them into the
// frozen test API (app, print, console.log, params).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/request.hpp"

namespace mendrel::runner {

using CleanupCount = std::shared_ptr<std::atomic<uint32_t>>;

// The most one app.* call may carry out of the engine (operation, argument
// JSON and stack text together): above every print, output and value limit
// of the steps. A larger call fails in the script.
inline constexpr size_t kBridgeArgsLimit = 4u << 20;

// What a script may hold beyond what its engine held when it was ready; an
// answer that does not fit fails its call (answer_too_large).
inline constexpr size_t kScriptMemoryLimit = 64u << 20;

// Binds __mdr and __mdr_reg, then evaluates the prelude (strict, under the
// engine's default script name): the test API is in place but for params,
// before the run is known. Gives the prelude's start, or the engine's
// failure.
EngineOutcome prepare_script_bridge(EngineContext& context, RequestSender sender, CleanupCount cleanup_count);
// Gives the prepared prelude its run's params (once): binds __mdr_params and
// __mdr_lines and calls the start. Gives the cleanup runner, or the
// engine's failure. `lines_text` places the script's lines in the files
// as written (script_lines_text); empty: lines are told as run.
EngineOutcome start_script_bridge(EngineContext& context, const EngineValue& start, std::string_view params_text,
                                  std::string_view lines_text = {});
// Both at once. Gives the cleanup runner, or the engine's failure.
EngineOutcome install_script_bridge(EngineContext& context, RequestSender sender, std::string_view params_text,
                                    CleanupCount cleanup_count, std::string_view lines_text = {});

// The name the script is compiled under, which its frames and stack lines
// carry.
inline constexpr const char* kScriptFileName = "test.js";
// The prelude's name: its frames are dropped from the stacks a script reads.
inline constexpr const char* kPreludeFileName = "mendrel-prelude.js";

// One app.* call, made from the script's `line`: sends the request and
// blocks for its answer, given as the JSON text {"ok": value} or
// {"err": text}.
// The failure of a call whose answer does not fit in the script's memory.
std::string answer_too_large(std::string_view op);

// `make_room`, when given, frees the script's garbage before an answer
// that found no room is refused.
std::string bridge_call(const RequestSender& sender, const std::string& op, std::string_view args_json,
                        std::optional<uint32_t> line, const std::function<void()>& make_room = nullptr);

// The line of the innermost test.js frame in a stack text.
std::optional<uint32_t> script_line_from_stack(std::string_view stack);

// The prelude's text.
std::string_view script_bootstrap();

}  // namespace mendrel::runner
