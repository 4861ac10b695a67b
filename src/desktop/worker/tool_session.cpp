#include "desktop/worker/tool_session.hpp"

#include <iostream>
#include <thread>

#include "core/error.hpp"
#include "platform/simulated_desktop/open_desktop.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

int with_session_desktop(const std::function<int(pd::Desktop&, const ToolIo&)>& tool) {
    try {
        const auto desktop = pd::open_desktop();
        desktop->follow_session_programs();
        desktop->refresh();
        return tool(*desktop, ToolIo{std::cout, std::cerr, nullptr});
    } catch (const Error& e) {
        std::cerr << "error: initializing UI Automation: " << e.display() << "\n";
        return 1;
    }
}

std::optional<UiaClient> start_tool_automation(pd::Desktop& desktop, const ToolIo& io) {
    auto created = init_ui_automation(desktop);
    if (auto* message = std::get_if<std::string>(&created)) {
        io.err << "error: initializing UI Automation: " << *message << "\n";
        io.err.flush();
        return std::nullopt;
    }
    return std::move(std::get<UiaClient>(created));
}

void pause_between_passes(const ToolIo& io, std::chrono::milliseconds pause) {
    if (io.sleep)
        io.sleep(pause);
    else
        std::this_thread::sleep_for(pause);
}

}  // namespace mendrel::desktop
