#pragma once
// The error of a DevTools command, apart from the connection that raises it,
// so that code speaking of step errors need not know the connection.

#include <string>
#include <utility>

namespace mendrel::runner {

// The error of a command.
struct CdpError {
    // Unanswered: the command was given up without an answer, its page
    // (or the run) no longer waiting on one; `message` says why.
    enum class Kind { Protocol, Closed, Unanswered };
    Kind kind = Kind::Closed;
    std::string method;   // Protocol only
    std::string message;  // Protocol only

    static CdpError protocol(std::string method, std::string message) {
        return CdpError{Kind::Protocol, std::move(method), std::move(message)};
    }
    static CdpError closed() { return CdpError{}; }
    static CdpError unanswered(std::string method, std::string why) {
        return CdpError{Kind::Unanswered, std::move(method), std::move(why)};
    }
    bool is_unanswered() const { return kind == Kind::Unanswered; }
    bool is_closed() const { return kind == Kind::Closed; }

    // "Page.navigate: message", "browser connection closed", or for one
    // given up unanswered why it was ("the page is not answering").
    std::string display() const;
    // `Protocol { method: "..", message: ".." }` or `Closed`.
    std::string debug() const;
};

}  // namespace mendrel::runner
