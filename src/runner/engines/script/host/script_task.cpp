#include "runner/engines/script/host/script_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runner/engines/script/host/host_run.hpp"

namespace mendrel::runner {

std::optional<ScriptError> run_script_task(std::string script, std::string params_text, RequestSender sender,
                                           std::shared_ptr<RunControl> control, std::string lines_text) {
    return host::run_on_script_host(script, params_text, std::move(sender), std::move(control), nullptr, lines_text);
}

namespace {

// The task's body on the pool; gives its result through `out`.
boost::asio::awaitable<void> script_task_body(std::string script, std::string params_text, RequestSender sender,
                                              std::shared_ptr<RunControl> control,
                                              std::shared_ptr<std::optional<ScriptError>> out, std::string lines_text) {
    *out = run_script_task(std::move(script), std::move(params_text), std::move(sender), std::move(control),
                           std::move(lines_text));
    co_return;
}

}  // namespace

boost::asio::awaitable<std::optional<ScriptError>> spawn_script_task(boost::asio::thread_pool& pool,
                                                                     std::string script, std::string params_text,
                                                                     RequestSender sender,
                                                                     std::shared_ptr<RunControl> control,
                                                                     std::string lines_text) {
    auto out = std::make_shared<std::optional<ScriptError>>();
    std::string failure;
    bool completed = false;
    try {
        co_await boost::asio::co_spawn(pool.get_executor(),
                                       script_task_body(std::move(script), std::move(params_text),
                                                        std::move(sender), std::move(control), out,
                                                        std::move(lines_text)),
                                       boost::asio::use_awaitable);
        completed = true;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!completed) co_return ScriptError{"script engine: " + failure, std::nullopt};
    co_return std::move(*out);
}

}  // namespace mendrel::runner
