#include "runner/page/context/session.hpp"

#include <fmt/format.h>

#include "runner/page/context/browser_settings.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

asio::awaitable<std::optional<std::string>> init_page_session(std::shared_ptr<Page> page,
                                                              std::shared_ptr<const BrowserSettings> settings,
                                                              bool created,
                                                              OneShot<CdpResult>::Receiver target_creation) {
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
        auto reply = co_await target_creation.receive();
        if (!reply) co_return std::string("browser: the target creation task was cancelled");
        if (!reply->ok()) co_return fmt::format("browser: {}", reply->error().display());
    }
    co_return std::nullopt;
}

}  // namespace mendrel::runner
