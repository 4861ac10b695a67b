#pragma once
// The desktop tools' worker over the worker link's client.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/desktop_tools.hpp"
#include "desktop/client.hpp"

namespace mendrel::agent {

// Each request awaited in turn; a failure throws mendrel::Error with the
// link's failure text. Releasing it ends the worker.
class ClientToolWorker : public ToolWorker {
public:
    explicit ClientToolWorker(std::shared_ptr<desktop::WorkerClient> client) : client_(std::move(client)) {}
    boost::asio::awaitable<std::vector<AppListing>> apps() override;
    boost::asio::awaitable<ToolWindow> open(std::string app, std::string context) override;
    boost::asio::awaitable<json::Json> snapshot() override;
    boost::asio::awaitable<ToolImage> screenshot() override;
    boost::asio::awaitable<void> close() override;

private:
    std::shared_ptr<desktop::WorkerClient> client_;
};

// The application profiles of agent.toml at its default place; none when
// the file is missing, cannot be read or lists no profile.
std::optional<desktop::ProfileMap> default_app_profiles();

// Starts this executable as the desktop worker (never paired) in the
// agent's own session and hands it the profiles of the default agent.toml.
boost::asio::awaitable<std::shared_ptr<desktop::WorkerClient>> desktop_config_load();

// The same, as the desktop tools' worker.
boost::asio::awaitable<std::unique_ptr<ToolWorker>> start_tool_worker();

}  // namespace mendrel::agent
