// Stand-ins for the desktop cleanup and the marker files until they are
// built: no cleanup runs and no marker is written. Delete this file with
// their real definitions.

#include "agent/engines/cleanup/cleanup_run.hpp"

namespace mendrel::agent {

boost::asio::awaitable<std::variant<std::vector<std::string>, std::string>> clean_before_run(Engines&) {
    co_return std::vector<std::string>{};
}

boost::asio::awaitable<std::vector<std::string>> clean_after_run(Engines&) { co_return std::vector<std::string>{}; }

}  // namespace mendrel::agent
