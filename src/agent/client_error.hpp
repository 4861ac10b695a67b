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
    };
    std::variant<Status, Transport> kind;

    // "HTTP 503: busy" for a status; the text itself for a transport failure.
    std::string text() const;
    // `Status { status: 503, body: "busy", retry_after: Some(30) }` or
    // `Transport("...")`.
    std::string debug() const;
};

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
