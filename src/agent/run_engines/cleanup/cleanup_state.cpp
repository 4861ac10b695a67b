#include "agent/run_engines/cleanup/cleanup_state.hpp"

#include <system_error>

#include "platform/fs.hpp"
#include "platform/fs_owned.hpp"

namespace mendrel::agent {

void CleanupState::record_outcome(std::optional<std::string> outcome) {
    if (!outcome) {
        // The run start is forgotten first, then the marker removed outside
        // the lock, and only then is the clean outcome seen.
        const auto marker = facts_.with([](Facts& f) {
            f.run_start.reset();
            return f.run_marker_path;
        });
        if (marker) platform::remove_own_file(*marker);
    }
    facts_.with([&](Facts& f) { f.outcome = std::move(outcome); });
}

}  // namespace mendrel::agent
