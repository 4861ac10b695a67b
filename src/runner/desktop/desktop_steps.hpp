#pragma once
// The desktop side of the screenshot and read primitives: worker requests
// whose answers become pictures, window lists, descriptions and texts.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "desktop/records.hpp"
#include "runner/desktop/desktop_error.hpp"
#include "runner/page/step_error.hpp"

namespace mendrel::runner {

// The worker's picture of its foreground application window as encoded
// bytes: PNG without a quality, JPEG at the quality (capped at 100) with one.
boost::asio::awaitable<StepResult<std::string>> desktop_screenshot(WorkerLink& worker,
                                                                   std::optional<uint32_t> jpeg_quality);

// The worker's top-level windows.
boost::asio::awaitable<StepResult<std::vector<desktop::Window>>> desktop_windows(WorkerLink& worker);

// A found desktop element as a step describes it; `selector` is the JSON
// form of the selector that found it.
json::Json desktop_step_event(const desktop::Element& element, json::Json selector);

// The text of an element, or of the foreground window without one.
boost::asio::awaitable<StepResult<std::string>> desktop_read_text(WorkerLink& worker,
                                                                  const desktop::Element* element);

}  // namespace mendrel::runner
