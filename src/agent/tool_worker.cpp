#include "agent/tool_worker.hpp"

#include <system_error>

#include "agent/config_file.hpp"
#include "core/error.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/simulated/sessions.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using desktop::Op;
using json::Json;

namespace {

template <class T>
T or_throw(desktop::CallResult<T> r) {
    if (!r.ok()) throw Error(desktop::link_failure_text(r.error()));
    return std::move(r).value();
}

std::vector<desktop::App> app_list(Json v) { return desktop::read_app_list(std::move(v)); }
desktop::Window window(Json v) { return desktop::window_from_value(std::move(v)); }
desktop::Image image(Json v) { return desktop::image_from_value(std::move(v)); }

}  // namespace

asio::awaitable<std::vector<AppListing>> ClientToolWorker::apps() {
    Op op = Op::Apps{};
    auto list = or_throw(co_await client_->call_as<std::vector<desktop::App>>(std::move(op), &app_list));
    std::vector<AppListing> out;
    for (auto& a : list) out.push_back({a.name, a.title, a.aliases, a.kind, a.target});
    co_return out;
}

asio::awaitable<ToolWindow> ClientToolWorker::open(std::string app, std::string context) {
    Op op = Op::Open{std::move(app), std::move(context)};
    auto w = or_throw(co_await client_->call_as<desktop::Window>(std::move(op), &window));
    co_return ToolWindow{w.title, w.process_id, w.process};
}

asio::awaitable<Json> ClientToolWorker::snapshot() {
    Op op = Op::Snapshot{};
    co_return or_throw(co_await client_->call(std::move(op)));
}

asio::awaitable<ToolImage> ClientToolWorker::screenshot() {
    Op op = Op::Screenshot{std::nullopt};
    auto i = or_throw(co_await client_->call_as<desktop::Image>(std::move(op), &image));
    co_return ToolImage{i.data, i.media_type, i.width, i.height};
}

asio::awaitable<void> ClientToolWorker::close() {
    Op op = Op::Close{};
    or_throw(co_await client_->call(std::move(op)));
}

std::optional<desktop::ProfileMap> default_app_profiles() {
    const auto path = platform::default_config_path();
    if (const auto there = platform::exists_at(path); !there.ok() || !there.value()) return std::nullopt;
    try {
        auto file = load_agent_toml(path);
        if (file.desktop_app_profiles.empty()) return std::nullopt;
        return desktop::ProfileMap(file.desktop_app_profiles.begin(), file.desktop_app_profiles.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

asio::awaitable<std::shared_ptr<desktop::WorkerClient>> desktop_config_load() {
    platform::Path exe;
    try {
        exe = platform::current_exe();
    } catch (const std::system_error& e) {  // what finding the program failed with
        throw Error(platform::os_error_text(e.code()));
    }
    // A tool's worker serves no run: there is no run's mask to begin with.
    auto kept = std::make_shared<desktop::KeptLineMask>();
    auto started = co_await desktop::start_worker(exe, false, std::move(kept));
    if (!started.ok()) throw Error(desktop::link_failure_text(started.error()));
    auto client = std::move(started).value();
    // Only the default agent.toml counts here; a missing or unreadable
    // file, and a refused request, leave the worker without profiles.
    if (auto profiles = default_app_profiles()) co_await client->set_profiles(std::move(*profiles));
    co_return client;
}

asio::awaitable<std::unique_ptr<ToolWorker>> start_tool_worker() {
    auto client = co_await desktop_config_load();
    co_return std::make_unique<ClientToolWorker>(std::move(client));
}

}  // namespace mendrel::agent
