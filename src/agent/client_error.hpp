#pragma once
// The error of a call to the server: the server answered with a status
// outside 200..299, or the call failed below HTTP. Its text is what every
// log line and message about a failed server call embeds.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace mendrel::agent {

struct ClientError {
    struct Status {
        uint16_t status = 0;
        std::string body;  // at most 500 bytes, valid UTF-8
        std::optional<uint64_t> retry_after;  // seconds; never part of the text
    };
    struct Transport {
        std::string text;  // the failure and its causes joined by ": "
        // Nothing reached the server: the request could not be built (a
        // body that cannot be written, say), so sending it again as it is
        // fails the same way.
        bool not_sent = false;
        // The server answered, but the answer could not be read (a body
        // that does not decode, one past its bound, one that names nothing
        // asked for): the server is there, and asking again at once gets
        // the same answer.
        bool answered = false;
    };
    std::variant<Status, Transport> kind;

    // "HTTP 503: busy" for a status; the text itself for a transport failure.
    std::string text() const;
    // `Status { status: 503, body: "busy", retry_after: Some(30) }` or
    // `Transport("...")`.
    std::string debug() const;
};

// Whether a failed call says the server is away: it could not be reached,
// or it answered 5xx without saying how long to wait. Only then does an
// exchange the server answers meanwhile show that it is back and end the
// back-off the agent chose. A wait the server asked for (Retry-After), an
// answer refused (4xx: a token not valid, say) and an answer that could not
// be read are kept in full whatever else the server answers: asking again
// at once would get the same answer.
inline bool server_away(const ClientError& e) {
    if (const auto* t = std::get_if<ClientError::Transport>(&e.kind)) return !t->not_sent && !t->answered;
    const auto& s = std::get<ClientError::Status>(e.kind);
    return s.status >= 500 && !s.retry_after;
}

// A failure of an answer the server gave that names nothing asked for.
inline ClientError unanswered_failure(std::string text) {
    ClientError::Transport t{std::move(text)};
    t.answered = true;
    return ClientError{std::move(t)};
}

// A failure of the HTTP client: its first text (what failed), the URL
// when known, then each cause after ": ".
ClientError transport_error(std::string_view what, std::string_view url, const std::vector<std::string>& causes,
                            bool not_sent = false);

}  // namespace mendrel::agent

template <>
struct fmt::formatter<mendrel::agent::ClientError> {
    // Width, fill and precision never change the text.
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') ++it;
        return it;
    }
    template <class Ctx>
    auto format(const mendrel::agent::ClientError& e, Ctx& ctx) const {
        auto text = e.text();
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
