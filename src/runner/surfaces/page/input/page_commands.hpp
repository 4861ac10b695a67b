#pragma once
// What the input primitives need of a page: one DevTools command sent on
// the page's own session and awaited. Kept apart from the page record so
// that keyboard and mouse input depend on nothing else of it.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/engines/cdp/methods.hpp"

namespace mendrel::runner {

// The failure of an input primitive: a step error of the error kind (the
// step cannot be carried out), with its message, for example
// "browser: Input.dispatchKeyEvent: ..." or "unknown key Foo".
struct InputFailure {
    std::string message;
    // The page was given up on (found not answering): the test meets that
    // as a failure, whatever the input was.
    bool given_up = false;
    bool operator==(const InputFailure&) const = default;
};

// Nothing on success.
using InputOutcome = std::optional<InputFailure>;

class PageCommands {
public:
    virtual ~PageCommands() = default;
    // Sends the command on the page's session; the result is dropped. A
    // failed command gives the message "browser: {}" with the DevTools
    // error's text.
    virtual boost::asio::awaitable<InputOutcome> command(CdpMethod method, json::Json params) = 0;
};

}  // namespace mendrel::runner
