#pragma once
// Several DevTools commands issued back to back on one session, in order,
// without waiting between them, then awaited together.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/cdp/connection.hpp"

namespace mendrel::runner {

struct CdpCommand {
    std::string method;
    json::Json params;
};

// One outcome per command, in the commands' order.
boost::asio::awaitable<std::vector<CdpResult>> send_batch(std::shared_ptr<CdpConnection> connection,
                                                          std::vector<CdpCommand> commands,
                                                          std::optional<std::string> session);

}  // namespace mendrel::runner
