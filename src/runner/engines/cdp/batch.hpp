#pragma once
// Several DevTools commands issued back to back, in order, without waiting
// between them, then awaited together.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/engines/cdp/connection.hpp"

namespace mendrel::runner {

struct CdpCommand {
    CdpMethod method;
    json::Json params;
    std::optional<std::string> session;  // none: the browser's own session
};

// The commands with `session` set on each.
std::vector<CdpCommand> on_session(std::vector<CdpCommand> commands, const std::string& session);

// One outcome per command, in the commands' order. The commands reach the
// pipe in list order. When the caller is cancelled, every outcome is empty.
boost::asio::awaitable<std::vector<CdpResult>> send_batch(std::shared_ptr<CdpConnection> connection,
                                                          std::vector<CdpCommand> commands);

}  // namespace mendrel::runner
