#pragma once
// The error of a DevTools command, apart from the connection that raises it,
// so that code speaking of step errors need not know the connection.

#include <string>
#include <utility>

namespace mendrel::runner {

// The error of a command.
struct CdpError {
    enum class Kind { Protocol, Closed };
    Kind kind = Kind::Closed;
    std::string method;   // Protocol only
    std::string message;  // Protocol only

    static CdpError protocol(std::string method, std::string message) {
        return CdpError{Kind::Protocol, std::move(method), std::move(message)};
    }
    static CdpError closed() { return CdpError{}; }
    bool is_closed() const { return kind == Kind::Closed; }

    // "Page.navigate: message" or "browser connection closed".
    std::string display() const;
    // `Protocol { method: "..", message: ".." }` or `Closed`.
    std::string debug() const;
};

}  // namespace mendrel::runner
