#pragma once
// The console hand-off of the desktop user's session: a session an RDP
// client has left renders nothing, so the service attaches it to the
// console with tscon, automatically (desktop_auto_reconnect, with a
// back-off of 10 s doubling to 300 s after failures) or when asked (the
// `desktop reconnect` command's service control). A session that was seen
// locked before it was disconnected is handed off only when asked.

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

namespace mendrel::agent {

class Engines;

// The wait before the next automatic try after a failure, given the failures
// before it: 10 s, 20 s, 40 s, ... at most 300 s.
std::chrono::seconds handoff_retry_delay(uint32_t failures_before);

// One pass, made on every check-in before the status report: takes the
// hand-off request, tries the hand-off when it is due (tscon runs off the
// runtime's threads; a success is followed by a 500 ms pause so the session
// renders before it is judged), then judges the session in every case.
boost::asio::awaitable<void> console_handoff(Engines& engines);

}  // namespace mendrel::agent
