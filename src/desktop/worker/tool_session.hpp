#pragma once
// What the desktop tools (spy and record) share around their passes: where
// they write, this session's desktop opened for them, UI Automation started
// on it, and the pause between two passes.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include "desktop/ui/element_table.hpp"
#include "platform/simulated_desktop/desktop.hpp"

namespace mendrel::desktop {

// Where a tool writes and how it waits between passes.
struct ToolIo {
    std::ostream& out;
    std::ostream& err;
    // One pause between passes; none sleeps for real.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Runs `tool` on this session's desktop (its programs followed, its state
// read once) with the process's standard streams. A desktop that cannot be
// opened, or an error the tool throws, is reported as UI Automation failing
// to start, and the result is 1.
int with_session_desktop(const std::function<int(platform::desktop::Desktop&, const ToolIo&)>& tool);

// UI Automation on `desktop`; when it cannot start, the error is written to
// `io.err` and there is none.
std::optional<UiaClient> start_tool_automation(platform::desktop::Desktop& desktop, const ToolIo& io);

// The pause between two passes: `io.sleep` when given, else a real one.
void pause_between_passes(const ToolIo& io, std::chrono::milliseconds pause);

}  // namespace mendrel::desktop
