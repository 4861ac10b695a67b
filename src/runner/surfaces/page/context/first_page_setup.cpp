#include "runner/surfaces/page/context/first_page_setup.hpp"

#include <span>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "core/task.hpp"
#include "runner/engines/cdp/batch.hpp"
#include "runner/surfaces/page/context/browser_settings.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

OneShot<TargetCreation>::Receiver spawn_target_creation(const asio::any_io_executor& executor,
                                                        asio::awaitable<CdpResult> creation,
                                                        std::function<void(const TargetCreation&)> seen) {
    auto [tx, rx] = OneShot<TargetCreation>::make();
    // Shared with the completion, which outlives the task's own frame.
    auto reply = std::make_shared<OneShot<TargetCreation>::Sender>(std::move(tx));
    asio::co_spawn(executor, std::move(creation),
                   [reply, seen = std::move(seen)](std::exception_ptr e, CdpResult r) {
                       TargetCreation outcome = std::move(r);
                       if (e) outcome = broken_off_text(e);
                       if (seen) seen(outcome);
                       reply->send(std::move(outcome));
                   });
    return rx;
}

asio::awaitable<std::optional<std::string>> init_page_session(std::shared_ptr<Page> page,
                                                              std::shared_ptr<const BrowserSettings> settings,
                                                              bool created,
                                                              OneShot<TargetCreation>::Receiver target_creation) {
    auto& conn = page->connection;
    const auto& session = page->session_id;
    // The set-up goes to the pipe at once, in this order, and its answers
    // are read in the same order: the first failure is the one reported, as
    // if each command had waited for the one before. The page stays paused
    // until the resume, which is sent only once every answer is in and none
    // failed, so it never runs without its request interception.
    std::vector<CdpCommand> commands = {
        {Cdp::page_enable, Json::object()},
        {Cdp::page_set_lifecycle_events_enabled, Json{{"enabled", true}}},
        {Cdp::page_set_intercept_file_chooser_dialog, Json{{"enabled", true}}},
        {Cdp::dom_enable, Json::object()},
        {Cdp::accessibility_enable, Json::object()},
    };
    if (page->state->capture) {
        commands.push_back({Cdp::runtime_enable, Json::object()});
        commands.push_back({Cdp::log_enable, Json::object()});
    }
    commands.push_back({Cdp::network_enable, Json::object()});
    const size_t emulation_from = commands.size();
    const auto emulation = emulation_entries(*settings, true);
    for (const auto& e : emulation) commands.push_back(e.command);
    const size_t emulation_to = commands.size();
    commands.push_back({Cdp::fetch_enable, fetch_enable_params()});
    commands.push_back(
        {Cdp::target_set_auto_attach, Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}});
    auto answers = co_await send_batch(conn, on_session(std::move(commands), session));
    for (size_t i = 0; i < answers.size(); ++i) {
        if (answers[i].ok()) continue;
        if (i >= emulation_from && i < emulation_to)
            co_return emulation_failure(emulation, std::span(answers).subspan(emulation_from));
        co_return fmt::format("browser: {}", answers[i].error().display());
    }
    auto resumed = co_await conn->send(Cdp::runtime_run_if_waiting_for_debugger, Json::object(), session);
    if (!resumed.ok()) co_return fmt::format("browser: {}", resumed.error().display());

    if (!created) {
        auto outcome = co_await target_creation.receive();
        if (!outcome) co_return std::string("browser: the target creation task was cancelled");
        if (auto* broke_off = std::get_if<std::string>(&*outcome)) co_return fmt::format("browser: {}", *broke_off);
        const auto& reply = std::get<CdpResult>(*outcome);
        if (!reply.ok()) co_return fmt::format("browser: {}", reply.error().display());
    }
    co_return std::nullopt;
}

}  // namespace mendrel::runner
