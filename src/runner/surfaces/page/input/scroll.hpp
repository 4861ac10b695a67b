#pragma once
// Bringing an element into view across frame boundaries, carrying a point of
// its frame up to the viewport of the page's main frame, and the vocabulary
// of the answers of the scripts that look at an element.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/engines/cdp/batch.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/surfaces/page/frames/frames.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {

// The outcome of one look at an element.
struct ProbeState {
    enum class Kind {
        Ok,           // it can take the action at (x, y)
        NoElement,    // nothing matches the selector
        Hidden,       // not visible
        Disabled,
        ReadOnly,
        Moving,       // its box changed between two animation frames
        Unrendered,   // its frame produced no animation frame in time
        Covered,      // another element (text) receives the point
        NoPointer,    // an ancestor (text) receives the point
        Outside,      // no part of its box lies in the viewport
        Detached,     // it left the document, or what a try addressed went away
        NoAnswer,     // no try answered before the deadline
        NotEditable,  // no text field where one is required (text)
    };
    Kind kind = Kind::Detached;
    double x = 0;
    double y = 0;
    std::string text;  // Covered, NoPointer: the element reached; NotEditable: the reason

    static ProbeState ok(double x, double y) { return {Kind::Ok, x, y, {}}; }
    static ProbeState of(Kind kind, std::string text = {}) { return {kind, 0, 0, std::move(text)}; }
    bool operator==(const ProbeState&) const = default;
};

// A script's answer as a state; anything unknown reads as Detached.
ProbeState parse_probe_state(const json::Json& answer);
// The answer's `by` text, else "another element".
std::string covering_element_name(const json::Json& answer);

// Scrolls the element into view, first the owner element of every
// out-of-process frame on the way, outermost first. The browser's answers
// are not looked at; the only failure is Fail "the element's frame is gone"
// (as FrameError Other).
boost::asio::awaitable<std::optional<FrameError>> scroll_into_view(const Page& page, const ElementHandle& element);
// The first part of `scroll_into_view`: the owners of the out-of-process
// frames on the way, each scrolled once the one before has answered.
boost::asio::awaitable<std::optional<FrameError>> scroll_owners_into_view(const Page& page,
                                                                          const ElementHandle& element);
// The last part: the command that scrolls the element within its frame.
CdpCommand scroll_command(const ElementHandle& element);

// Carries a point of the element's frame to the main frame's viewport
// through each frame's owner element. The result is Ok with the point, or
// (with `hit`) Covered when an element of an outer frame takes the point
// from the owner.
boost::asio::awaitable<FrameResult<ProbeState>> map_point_to_page(const Page& page, const ElementHandle& element,
                                                                  double x, double y, bool hit);

}  // namespace mendrel::runner
