#pragma once
// The live view's handle of a run's session.

#include <cstdint>
#include <memory>

namespace mendrel::runner {

class CdpConnection;
class DesktopSteps;
class PageList;
struct Surface;

// What the live view keeps of a run's session: for a browser, the DevTools
// connection, the page list and the viewport's width and scale; for the
// desktop, the desktop run (with its worker link).
struct SessionHandle {
    std::shared_ptr<CdpConnection> connection;
    std::shared_ptr<PageList> pages;
    uint32_t width = 0;
    double device_scale_factor = 1.0;
    std::shared_ptr<DesktopSteps> desktop;

    static SessionHandle clone(const Surface& session);
};

}  // namespace mendrel::runner
