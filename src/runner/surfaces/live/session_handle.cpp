/*
 * Copies from a run's session the shared pointers and viewport numbers the live view needs, so it
 * can hold them apart from the session.
 */
#include "runner/surfaces/live/session_handle.hpp"

#include "runner/surfaces/common/surface.hpp"
#include "runner/surfaces/page/context/context.hpp"

namespace mendrel::runner {

SessionHandle SessionHandle::clone(const Surface& session) {
    SessionHandle h;
    if (const auto* desk = session.desktop()) {
        h.desktop = desk->steps;
        return h;
    }
    const auto* browser = session.browser();
    if (const BrowserContext* context = browser->context) {
        h.connection = context->connection;
        h.pages = context->pages;
        h.width = context->viewport_width;
        h.device_scale_factor = context->device_scale_factor;
    } else if (browser->page) {
        // Without a context only the connection is known: `pages` stays null and `width` 0.
        h.connection = browser->page->connection;
    }
    return h;
}

}  // namespace mendrel::runner
