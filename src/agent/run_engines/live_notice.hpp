#pragma once
// The desktop worker's tray notice follows the desktop engine's status
// message ("A live view shows this app" while a live view shows a desktop
// run, and the drain note): each changed message is stored, so every new
// worker gets it at its start, and sent to the running worker.

#include <boost/asio/awaitable.hpp>

namespace mendrel::agent {

class Engines;

// Stores whether a live view shows a desktop run, then pushes the notice.
boost::asio::awaitable<void> set_desktop_live_view(Engines& engines, bool watched);

// Sends the status message to the running worker when it differs from the
// last one decided on; one push at a time. The worker's answer is awaited
// at most 5 s and never matters: a failed send is not repeated until the
// message changes again.
boost::asio::awaitable<void> push_desktop_notice(Engines& engines);

}  // namespace mendrel::agent
