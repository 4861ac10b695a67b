#pragma once
// The guard proxy's own answers, each carrying its meaning: a plain
// request's answer made by the guard itself (its 502 when the host could
// not be reached, with the cause; its 403 for a host outside allowHosts)
// bears the guard's mark in its header, which the run reads from that
// request's own record. A tunnel's CONNECT answer never reaches the page:
// the guard notes each tunnel it did not open, and the run ties the
// browser's failed tunnel to that note by the tunnel's host and port and
// the time of its own navigation. Sites cannot forge the mark: the guard
// strips it from every answer it forwards.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/locked.hpp"

namespace mendrel::runner {

// The mark's header and its two words, and the header with the cause of an
// unreachable host.
inline constexpr std::string_view kGuardMarkHeader = "X-Mendrel-Guard";
inline constexpr std::string_view kGuardCauseHeader = "X-Mendrel-Guard-Cause";
inline constexpr std::string_view kGuardUnreachable = "unreachable";
inline constexpr std::string_view kGuardBlocked = "blocked";

// One answer the guard made itself.
struct GuardAnswer {
    enum class Kind : uint8_t { Unreachable, Blocked };
    Kind kind = Kind::Unreachable;
    std::string cause;  // why the host could not be reached; empty when blocked

    bool operator==(const GuardAnswer&) const = default;
};

// The guard's mark among a DevTools response's headers (an object of
// name: value, names in any case); none when the answer is not the guard's.
std::optional<GuardAnswer> guard_answer_of_headers(const json::Json& headers);

// A cause as it can stand in a header: printable ASCII, at most 200 bytes.
std::string guard_cause_header_value(std::string_view cause);

// The tunnels one guard did not open, newest last, bounded.
class GuardTunnelNotes {
public:
    static constexpr size_t kKept = 64;

    // The number the next note gets: taken before a navigation, it bounds
    // the notes that can be that navigation's.
    uint64_t next_seq() const;
    void note(std::string host, uint16_t port, GuardAnswer answer);
    // The newest note at or after `since` for the tunnel to host:port.
    std::optional<GuardAnswer> since(uint64_t since, std::string_view host, uint16_t port) const;

private:
    struct Note {
        uint64_t seq = 0;
        std::string host;
        uint16_t port = 0;
        GuardAnswer answer;
    };
    struct State {
        std::deque<Note> notes;
        uint64_t next = 0;
    };
    Locked<State> state_;
};

}  // namespace mendrel::runner
