#pragma once
// What the start page's main answer says once its navigation has loaded:
// the guard proxy's own "could not be reached" (the site is down or its
// address wrong: the start fails), or the site's own error status (the page
// is loaded, and the local summary names it).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runner/surface/surface.hpp"

namespace mendrel::runner {

struct StartAnswer {
    // The loaded page's address.
    std::string url;
    // The guard's cause when the answer was its own 502.
    std::optional<std::string> unreachable;
    // The status of the page's answer, when it was 400 or above.
    std::optional<uint16_t> error_status;
};

// `since` is the sequence number of the page's events taken before the
// navigation was sent; `target` the normalised URL it was sent for.
boost::asio::awaitable<StartAnswer> start_page_answer(const Surface::Browser& browser, const std::string& target,
                                                      uint64_t since);

// "navigation to {url} failed: the host could not be reached ({cause})".
std::string unreachable_text(const std::string& url, const std::string& cause);

// A failed navigation's message when the guard refused the tunnel to its
// host itself (the browser says only that the tunnel failed); none
// otherwise.
std::optional<std::string> unreachable_tunnel_text(const Surface::Browser& browser, const std::string& target);

}  // namespace mendrel::runner
