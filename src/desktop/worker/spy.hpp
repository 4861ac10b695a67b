#pragma once
// The control spy and what the recorder shares with it: the description of
// the control under a screen point and the tools' start-up (the warning
// about a desktop that runs tests, the stop signals). Their output streams
// and session are in tool_session.hpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "desktop/worker/control_info.hpp"
#include "desktop/worker/tool_session.hpp"
#include "desktop/ui/element_table.hpp"
#include "desktop/ui/window_facts.hpp"
#include "platform/simulated_desktop/desktop.hpp"

namespace mendrel::desktop {

ControlInfo describe_control(const UiaClient& client, const UiaElement& element, const WindowFacts& window);
std::optional<std::pair<ControlInfo, WindowFacts>> control_under_point(const UiaClient& client, int32_t x, int32_t y);

// The tools' shared start: the warning when a desktop worker's tray is
// there, the stop flag cleared and the stop signals (SIGINT, SIGTERM,
// SIGHUP) routed to `handler` while the tool lives; the signals' earlier
// handling comes back when it ends.
class DesktopToolStart {
public:
    DesktopToolStart(platform::desktop::Desktop& desktop, std::ostream& err, int (*handler)(uint32_t));
    ~DesktopToolStart();
    DesktopToolStart(const DesktopToolStart&) = delete;
    DesktopToolStart& operator=(const DesktopToolStart&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

int run_control_spy(platform::desktop::Desktop& desktop, const std::optional<std::string>& app,
                    uint64_t interval_ms, const ToolIo& io);
// The `desktop spy` body on this session's desktop.
int run_control_spy(const std::optional<std::string>& app, uint64_t interval_ms);

}  // namespace mendrel::desktop
