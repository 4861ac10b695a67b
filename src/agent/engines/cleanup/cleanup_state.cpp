#include "agent/engines/cleanup/cleanup_state.hpp"

#include <system_error>

#include "platform/fs.hpp"
#include "platform/fs_owned.hpp"

namespace mendrel::agent {

void CleanupState::record_outcome(std::optional<std::string> outcome) {
    if (!outcome) {
        run_start_.set(std::nullopt);
        run_marker_path_.with([](const std::optional<platform::Path>& path) {
            if (!path) return;
            platform::remove_own_file(*path);
        });
    }
    outcome_.set(std::move(outcome));
}

}  // namespace mendrel::agent
