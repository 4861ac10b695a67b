#pragma once
// The one way a loop of the agent sends to the server. Every loop that
// posts or polls owns a ServerSender for its life and sends through it;
// the typed calls take one, and nothing else reaches the HTTP exchange.
//
// The sender settles each round itself: a transport failure or a status
// outside 2xx counts as a failure and sets the pause before the same body
// may go again (the server's Retry-After, bounded, else the loop's
// back-off). A round whose answer came but changed nothing is a failure
// too, once the loop says so (`fail`). A body sent again before its pause
// has passed waits it out inside `send`, whatever woke the loop, so no
// answer of the server makes a loop post the same body at once, for ever;
// only a changed body, or an explicit `wake` for a reason of the loop's
// own (new work, the server answering again), goes sooner.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "agent/api/api_client.hpp"
#include "core/clock.hpp"
#include "core/locked.hpp"

namespace mendrel::agent {

// The longest a server's Retry-After holds a loop whose calls set no cap of
// their own: one hour. Anything longer, past 2^64 included, waits an hour.
inline constexpr uint64_t kRetryAfterCeiling = 3600;

// How a loop paces its rounds.
struct SendPace {
    // The back-off cap in whole seconds, read at each failure.
    std::function<uint64_t()> cap = [] { return uint64_t{60}; };
    // A Retry-After is cut to the cap (true) or to kRetryAfterCeiling.
    bool retry_after_capped = false;
    // The exploration answers keep their own short steps whatever the
    // server asks: false.
    bool heeds_retry_after = true;
    // The wait after `failures` failed rounds in a row (counted, so the
    // first failure asks with 1); backoff_delay with the cap when unset.
    std::function<Clock::duration(uint32_t failures, uint64_t cap)> backoff;
    // The loop answers a 413 with a smaller body at once (the results
    // uploads): the 413 is then no failure of its own. Elsewhere it is.
    bool shrinks_when_too_large = false;
    // After a success, the same body goes again no sooner than this after
    // the last one was sent: a poll the server held open that long is
    // followed by the next at once, one it answered at once with nothing
    // is not (an answer that brought work lifts the pause: `lift`).
    Clock::duration repeat_after_success = std::chrono::seconds(1);
};

// A pace with the back-off cap fixed.
SendPace capped_pace(uint64_t cap_seconds);
// The results uploads' pace: cap 60 s, a 413 answered with a smaller body.
SendPace results_pace();

// The wait a failed call asks for: its Retry-After bounded by `cap` or by
// kRetryAfterCeiling, or none when it carries none or carries 0 (which
// asks for no pause at all: the back-off applies then).
std::optional<Clock::duration> retry_after_wait(const ClientError& error, std::optional<uint64_t> cap);

// What a request sends, reduced to 64 bits: method, path, bearer and body
// (a multipart body by its parts' heads, sizes and JSON text).
uint64_t request_digest(const ApiRequest& request);

class ServerSender {
public:
    explicit ServerSender(SendPace pace = {});
    ServerSender(const ServerSender&) = delete;
    ServerSender& operator=(const ServerSender&) = delete;

    // Waits out the pause of this body, if one is still running, then
    // sends it and settles the round by the exchange.
    boost::asio::awaitable<ApiResult> send(const ApiClient& api, const ApiRequest& request);

    // The round last settled failed after all (its answer does not decode,
    // it changed nothing, or a body too large could not be made smaller):
    // counted as one more failure, its body paused. Answers the pause.
    Clock::duration fail(const ClientError& error);
    // The same for the round that sent `request`, when rounds of several
    // bodies are under way at once.
    Clock::duration fail(const ClientError& error, const ApiRequest& request);

    // The answer to `request` brought work (a poll's cases, requests or
    // cancels): the same body may go again at once.
    void lift(const ApiRequest& request);

    // Ends every pause now: the loop has a reason of its own to go again.
    void wake();

    // Failed rounds in a row.
    uint32_t failures() const;
    // The pause the last failure set (zero after a success).
    Clock::duration pause() const;
    // Sends so far; of them, how many first waited out a pause.
    uint64_t sends() const;
    uint64_t held_sends() const;

private:
    // The rounds' record, behind the sender's one lock.
    struct Rounds {
        // When each paused body may go again; past times are dropped.
        std::map<uint64_t, Clock::time_point> not_before;
        uint32_t failures = 0;
        uint32_t failures_before_success = 0;
        bool last_succeeded = false;
        uint64_t last_digest = 0;
        Clock::duration pause{};
        uint64_t sends = 0;
        uint64_t held_sends = 0;
    };

    // Counts a failed round of `digest` in `r` and pauses its body.
    void settle_failure(Rounds& r, const ClientError& error, uint64_t digest, uint64_t cap, bool after_success,
                        bool declared) const;
    Clock::duration declare_failure(const ClientError& error, std::optional<uint64_t> digest);

    const SendPace pace_;
    Locked<Rounds> rounds_;
};

}  // namespace mendrel::agent
