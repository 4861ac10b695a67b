#pragma once
// The desktop recorder: polls the foreground window, the mouse buttons,
// the focused edit field and a set of keys every 25 ms, keeps what the
// author does in the app as recorded events, and on stop writes the Test
// document draft to a file or the output stream.

#include <optional>
#include <string>

#include "desktop/worker/spy.hpp"
#include "platform/path.hpp"

namespace mendrel::desktop {

struct RecorderOptions {
    std::string app;
    std::string name;
    std::string owner;
};

int run_desktop_recorder(platform::desktop::Desktop& desktop, const RecorderOptions& options,
                         const std::optional<platform::Path>& out, const ToolIo& io);
// The `desktop record` body on this session's desktop.
int run_desktop_recorder(const RecorderOptions& options, const std::optional<platform::Path>& out);

}  // namespace mendrel::desktop
