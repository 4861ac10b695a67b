// `desktop spy` and `desktop record`: hand-overs to the control spy and the
// desktop recorder, which print their own output and return the exit code.

#include "agent/entries.hpp"
#include "desktop/worker/recorder.hpp"
#include "desktop/worker/spy.hpp"

namespace mendrel::agent {

int desktop_spy_command(std::optional<std::string> app, uint64_t interval_ms) {
    if (desktop_missing()) return 1;
    return desktop::run_control_spy(app, interval_ms);
}

int desktop_record_command(std::optional<std::string> app, std::optional<std::string> name, std::string owner,
                           std::optional<Path> out) {
    if (desktop_missing()) return 1;
    desktop::RecorderOptions options;
    options.app = app.value_or(std::string{});
    options.name = name.value_or(std::string{});
    options.owner = std::move(owner);
    return desktop::run_desktop_recorder(options, out);
}

}  // namespace mendrel::agent
