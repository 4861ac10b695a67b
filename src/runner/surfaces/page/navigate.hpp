#pragma once
// Opening a URL in a page: resolved against the page's location, checked
// against the run's allowed hosts, and awaited until the new document has
// loaded, the browser refused or cancelled it, or the run ran out of time.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runner/surfaces/page/page.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {

// The main answer of a navigation that loaded: its address and status
// (none when the browser recorded no answer, as within a document).
struct NavigationAnswer {
    std::string url;
    std::optional<uint16_t> status;
};

// Success, or Fail / Error with its message, or Aborted when the run
// control already holds the failure or the timeout. A main answer that was
// the guard proxy's own fails the navigation: "navigation to {url} failed:
// the host could not be reached ({cause})" when the host could not be
// reached (closed ports, refused connections and unknown names alike), the
// host guard's refusal when the host was outside allowHosts. A site's own
// error status is a loaded page.
boost::asio::awaitable<StepResult<NavigationAnswer>> navigate_page_answer(const Page& page, std::string url);
// The same, its answer left aside.
boost::asio::awaitable<StepResult<bool>> navigate_page(const Page& page, std::string url);

// "navigation to {url} failed: the host could not be reached ({cause})".
std::string unreachable_text(const std::string& url, const std::string& cause);

// Whether a dismissed beforeunload dialog of this page was recorded at or
// after the sequence number.
bool page_saw_beforeunload(const Page& page, uint64_t since);

}  // namespace mendrel::runner
