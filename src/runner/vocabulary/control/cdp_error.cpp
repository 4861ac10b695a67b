#include "runner/vocabulary/control/cdp_error.hpp"

#include "core/quote.hpp"

namespace mendrel::runner {

std::string CdpError::display() const {
    if (kind == Kind::Closed) return "browser connection closed";
    if (kind == Kind::Unanswered) return message;
    return method + ": " + message;
}

std::string CdpError::debug() const {
    if (kind == Kind::Closed) return "Closed";
    if (kind == Kind::Unanswered)
        return "Unanswered { method: " + quote_text(method) + ", message: " + quote_text(message) + " }";
    return "Protocol { method: " + quote_text(method) + ", message: " + quote_text(message) + " }";
}

}  // namespace mendrel::runner
