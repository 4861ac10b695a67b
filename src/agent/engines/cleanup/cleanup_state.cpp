#include "agent/engines/cleanup/cleanup_state.hpp"

#include <system_error>

namespace mendrel::agent {

void CleanupState::record_outcome(std::optional<std::string> outcome) {
    if (!outcome) {
        run_start_.set(std::nullopt);
        run_marker_path_.with([](const std::optional<std::filesystem::path>& path) {
            if (!path) return;
            std::error_code ignored;
            std::filesystem::remove(*path, ignored);
        });
    }
    outcome_.set(std::move(outcome));
}

}  // namespace mendrel::agent
