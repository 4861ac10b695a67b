#include "runner/page/context/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "runner/page/context/browser_settings.hpp"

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
                       if (e) {
                           std::string text = "the task broke off";
                           try {
                               std::rethrow_exception(e);
                           } catch (const std::exception& ex) {
                               text = ex.what();
                           } catch (...) {
                           }
                           outcome = std::move(text);
                       }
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
    auto step = [&](std::string method, Json params) -> asio::awaitable<std::optional<std::string>> {
        auto r = co_await conn->send(std::move(method), std::move(params), session);
        if (!r.ok()) co_return fmt::format("browser: {}", r.error().display());
        co_return std::nullopt;
    };
    std::vector<std::pair<std::string, Json>> before = {
        {"Page.enable", Json::object()},
        {"Page.setLifecycleEventsEnabled", Json{{"enabled", true}}},
        {"Page.setInterceptFileChooserDialog", Json{{"enabled", true}}},
        {"DOM.enable", Json::object()},
        {"Accessibility.enable", Json::object()},
    };
    if (page->state->capture) {
        before.emplace_back("Runtime.enable", Json::object());
        before.emplace_back("Log.enable", Json::object());
    }
    before.emplace_back("Network.enable", Json::object());
    for (auto& [method, params] : before)
        if (auto err = co_await step(method, params)) co_return err;

    if (auto err = co_await apply_emulation(session, settings, conn, true)) co_return err;

    std::vector<std::pair<std::string, Json>> after = {
        {"Fetch.enable", fetch_enable_params()},
        {"Target.setAutoAttach", Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}},
        {"Runtime.runIfWaitingForDebugger", Json::object()},
    };
    for (auto& [method, params] : after)
        if (auto err = co_await step(method, params)) co_return err;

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
