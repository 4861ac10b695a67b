#pragma once
// The engine task of a run: the test's script runs in a script host process
// of its own, bounded by memory, stack and the run's deadlines; this side
// carries its requests to the run and gives its uncaught error, if any.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runner/vocabulary/control/run_control.hpp"
#include "runner/engines/script/engine_task.hpp"
#include "runner/engines/script/request.hpp"

namespace mendrel::runner {

// Runs on a blocking thread; returns when the script (and its cleanup
// functions, when they ran) ended or was stopped. `lines_text` places the
// script's lines in the files as written (script_lines_text).
std::optional<ScriptError> run_script_task(std::string script, std::string params_text, RequestSender sender,
                                           std::shared_ptr<RunControl> control, std::string lines_text = {});

// Runs the engine task on a thread of the blocking pool and awaits its
// result; a task that fails to complete gives "script engine: {}".
boost::asio::awaitable<std::optional<ScriptError>> spawn_script_task(boost::asio::thread_pool& pool,
                                                                     std::string script, std::string params_text,
                                                                     RequestSender sender,
                                                                     std::shared_ptr<RunControl> control,
                                                                     std::string lines_text = {});

}  // namespace mendrel::runner
