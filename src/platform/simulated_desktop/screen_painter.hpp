#pragma once
// Painting a desktop's windows onto its screen: the screen's background,
// then the windows from the back with their title bars and controls in the
// built-in font, and the text runs left visible. The last painting of the
// whole screen is kept while nothing painted changes.

#include <memory>
#include <string>
#include <vector>

#include "platform/simulated_desktop/desktop.hpp"
#include "platform/simulated_desktop/screen_picture.hpp"

namespace mendrel::platform::desktop {

class ScreenPainter {
public:
    // A capture of `area` of the screen `screen_rect` showing `windows`
    // (front first). A capture of the whole screen shares the kept
    // painting.
    Capture capture(const SimRect& screen_rect, const std::vector<SimWindow>& windows, const SimRect& area);

private:
    // The screen as last painted, kept while nothing painted changes.
    struct ScreenCache {
        std::string scene;  // what was painted, as a key
        std::shared_ptr<ScreenPicture> picture;
        std::vector<TextRun> runs;
        std::vector<PaintOp> spare_ops;  // storage for the next scene's list
    };
    std::string scene_key(const SimRect& screen_rect, const std::vector<SimWindow>& windows) const;
    const ScreenCache& painted_screen(const SimRect& screen_rect, const std::vector<SimWindow>& windows);

    ScreenCache cache_;
};

}  // namespace mendrel::platform::desktop
