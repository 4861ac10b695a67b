// Stand-ins for the desktop cleanup and the marker files until they are
// built: no cleanup runs and no marker is written. Delete this file with
// their real definitions.

#include "agent/engines/cleanup/cleanup_run.hpp"

namespace mendrel::agent {

boost::asio::awaitable<CleanupReport> clean_desktop(Engines&, std::shared_ptr<desktop::WorkerClient>,
                                                    std::optional<uint64_t>, bool) {
    co_return CleanupReport{};
}

boost::asio::awaitable<std::variant<std::vector<std::string>, std::string>> clean_before_run(Engines&) {
    co_return std::vector<std::string>{};
}

boost::asio::awaitable<std::vector<std::string>> clean_after_run(Engines&) { co_return std::vector<std::string>{}; }

void record_locked_marker(Engines&, std::optional<uint32_t>) {}

}  // namespace mendrel::agent
