/*
 * Builds DevTools mouse events and sends them through the page's command channel.
 * mouse_event_params decides which fields each event type carries, mouse_event sends one such
 * event, and the move and click functions are built on it.
 */
#include "runner/surfaces/page/input/mouse.hpp"

namespace mendrel::runner {

std::string_view mouse_button_name(MouseButton button) {
    switch (button) {
        case MouseButton::left: return "left";
        case MouseButton::right: return "right";
        case MouseButton::middle: return "middle";
    }
    return "left";
}

// Each button is one bit, so the middle one is 4: a value of 3 would mean left and right together.
uint32_t mouse_button_mask(MouseButton button) {
    switch (button) {
        case MouseButton::left: return 1;
        case MouseButton::right: return 2;
        case MouseButton::middle: return 4;
    }
    return 1;
}

json::Json mouse_event_params(std::string_view type, MousePoint point, MouseButton button, uint32_t count) {
    json::Json params = {{"type", type}, {"x", point.x}, {"y", point.y}};
    if (type == "mouseMoved") {
        // For a move, the count tells whether a button is down: 0 is a plain move, anything else a
        // drag with that button held.
        if (count == 0) {
            params["button"] = "none";
        } else {
            params["button"] = mouse_button_name(button);
            params["buttons"] = mouse_button_mask(button);
        }
    } else {
        params["button"] = mouse_button_name(button);
        params["clickCount"] = count;
        // "buttons" describes what is still down after the event, hence 0 on a release, while
        // "button" names the one that changed.
        params["buttons"] = type == "mousePressed" ? mouse_button_mask(button) : 0u;
    }
    return params;
}

boost::asio::awaitable<InputOutcome> mouse_event(PageCommands& page, std::string_view type, MousePoint point,
                                                 MouseButton button, uint32_t count) {
    json::Json params = mouse_event_params(type, point, button, count);
    co_return co_await page.command(Cdp::input_dispatch_mouse_event, std::move(params));
}

boost::asio::awaitable<InputOutcome> mouse_move(PageCommands& page, std::string_view type, MousePoint point,
                                                uint32_t count) {
    // The left button matters only if count is not 0; a plain move reports "none".
    co_return co_await mouse_event(page, type, point, MouseButton::left, count);
}

boost::asio::awaitable<InputOutcome> mouse_click(PageCommands& page, MousePoint point, MouseButton button,
                                                 uint32_t count) {
    // A count of 0 is treated as one click. With 2, the events are press 1, release 1, press 2,
    // release 2; the rising click count is what makes the page see a double click. The first
    // failed event ends the sequence.
    uint32_t n = count == 0 ? 1 : count;
    for (uint32_t i = 1; i <= n; ++i) {
        if (auto failed = co_await mouse_event(page, "mousePressed", point, button, i)) co_return failed;
        if (auto failed = co_await mouse_event(page, "mouseReleased", point, button, i)) co_return failed;
    }
    co_return std::nullopt;
}

}  // namespace mendrel::runner
