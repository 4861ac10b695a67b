#pragma once
// Mouse input of browser tests: one DevTools mouse event, a move with the
// left button, and a click of any button repeated as often as its count
// asks.

#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "runner/surfaces/page/input/page_commands.hpp"

namespace mendrel::runner {

enum class MouseButton { left, right, middle };

// The DevTools "button" word and "buttons" bit of a button.
std::string_view mouse_button_name(MouseButton button);
uint32_t mouse_button_mask(MouseButton button);

// CSS pixels of the page's viewport.
struct MousePoint {
    double x = 0;
    double y = 0;
};

// The parameters of `mouse_event`'s Input.dispatchMouseEvent.
json::Json mouse_event_params(std::string_view type, MousePoint point, MouseButton button, uint32_t count);

// One Input.dispatchMouseEvent of the type ("mouseMoved", "mousePressed",
// "mouseReleased"). For a move, a count other than 0 means the button is
// held; for a press or release it is the click count.
boost::asio::awaitable<InputOutcome> mouse_event(PageCommands& page, std::string_view type, MousePoint point,
                                                 MouseButton button, uint32_t count);

// `mouse_event` with the left button (pointer moves, and the press and
// release of a drag).
boost::asio::awaitable<InputOutcome> mouse_move(PageCommands& page, std::string_view type, MousePoint point,
                                                uint32_t count);

// Presses and releases the button `count` times (at least once), the i-th
// pair with click count i. Sends no move; stops at the first failed event.
boost::asio::awaitable<InputOutcome> mouse_click(PageCommands& page, MousePoint point, MouseButton button,
                                                 uint32_t count);

}  // namespace mendrel::runner
