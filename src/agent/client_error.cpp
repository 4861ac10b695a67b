/*
 * Turns a failed server call into text, in a plain form and in a debug form that quotes its
 * strings, and builds the transport variant from a failure and its causes.
 */
#include "agent/client_error.hpp"

#include "core/quote.hpp"

namespace mendrel::agent {

std::string ClientError::text() const {
    if (const auto* s = std::get_if<Status>(&kind)) return fmt::format("HTTP {}: {}", s->status, s->body);
    return std::get<Transport>(kind).text;
}

std::string ClientError::debug() const {
    if (const auto* s = std::get_if<Status>(&kind)) {
        std::string retry = s->retry_after ? fmt::format("Some({})", *s->retry_after) : "None";
        return fmt::format("Status {{ status: {}, body: {}, retry_after: {} }}", s->status, quote_text(s->body), retry);
    }
    return fmt::format("Transport({})", quote_text(std::get<Transport>(kind).text));
}

// With `what` "send failed", no URL and the causes "reset" and "eof", the text is "send failed:
// reset: eof". `answered` stays false, so for this error server_away() hinges on `not_sent` alone.
ClientError transport_error(std::string_view what, std::string_view url, const std::vector<std::string>& causes,
                            bool not_sent) {
    std::string text(what);
    if (!url.empty()) text += fmt::format(" for url ({})", url);
    for (const auto& c : causes) text += ": " + c;
    return ClientError{ClientError::Transport{std::move(text), not_sent}};
}

}  // namespace mendrel::agent
