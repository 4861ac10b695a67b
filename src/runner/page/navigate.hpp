#pragma once
// Opening a URL in a page: resolved against the page's location, checked
// against the run's allowed hosts, and awaited until the new document has
// loaded, the browser refused or cancelled it, or the run ran out of time.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runner/page/page.hpp"
#include "runner/control/step_error.hpp"
#include "runner/control/script_operations.hpp"

namespace mendrel::runner {

// Success (true), or Fail / Error with its message, or Aborted when the
// run control already holds the failure or the timeout.
boost::asio::awaitable<StepResult<bool>> navigate_page(const Page& page, std::string url);

// Whether a dismissed beforeunload dialog of this page was recorded at or
// after the sequence number.
bool page_saw_beforeunload(const Page& page, uint64_t since);

// What `app.navigate` answers on a desktop surface.
inline StepError navigate_on_desktop() { return StepError::error(other_target_text(kOpNavigate)); }

}  // namespace mendrel::runner
